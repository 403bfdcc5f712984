// Signature checks of incoming messages and signing of the notes the simulator issues, on libxmlsec1.
// This is deliberately independent of the toolkit's own signer: it is the other side of the wire.
#pragma once

#include "tools/nfse-homolog/handles.h"

#include <string>
#include <vector>

namespace homolog {

// Process-wide xmlsec set-up; one instance lives in main.
class XmlSecLibrary {
public:
    XmlSecLibrary();
    ~XmlSecLibrary();
    XmlSecLibrary(const XmlSecLibrary&) = delete;
    XmlSecLibrary& operator=(const XmlSecLibrary&) = delete;
};

// Registers the Id attributes (Id, id, ID) of the elements a reference may point at, so "#..." URIs
// resolve. Returns false when two elements share an id: such a document could point a signature at
// the wrong element.
bool registerIds(xmlDoc* doc, std::string& problem);

struct CheckedSignature {
    xmlNode* signature = nullptr;
    std::vector<std::string> referenceUris;
};

class SignatureChecker {
public:
    // With a CA file the signing certificate must chain to it; without one the certificate carried in
    // KeyInfo is taken as it is (the client CA is then not known to the simulator).
    explicit SignatureChecker(const std::string& trustedCaFile);

    // Verifies every XML-DSig Signature element of the document. Returns false with a short reason at
    // the first signature that does not verify.
    bool verifyAll(xmlDoc* doc, std::vector<CheckedSignature>& checked, std::string& problem) const;

private:
    KeysMngrPtr m_manager;
    bool m_trustKeyInfo = false;
};

class NoteSigner {
public:
    NoteSigner(const std::string& keyPem, const std::string& certPem);
    // Signs the element with the given Id (enveloped, RSA-SHA1, Canonical XML 1.0) and appends the
    // Signature as the last child of parent.
    void sign(xmlDoc* doc, xmlNode* parent, const std::string& id) const;

private:
    XmlSecKeyPtr m_key;
};

} // namespace homolog
