// One web-service operation for a text export: the request, its certificate and its reply.
#pragma once

#include "platform/http/http.h"

#include <optional>
#include <string>
#include <string_view>

namespace vectrel {

enum class Environment { Production, Homologation };

// The reply's outputXML or a "-1 ERRO: " text, both Windows-1252; never throws.
std::string SendRequest(Environment environment, int messageVersion, int operationIndex,
                        std::string_view message);

// The before-post hook: the remembered or chosen certificate of the store, with its key; shows its
// own messages and never throws. No identity: the request leaves without a client certificate.
std::optional<http::ClientIdentity> AttachClientCertificate();

} // namespace vectrel
