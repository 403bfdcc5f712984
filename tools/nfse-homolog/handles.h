// Owning handles for the C libraries the simulator uses: each pointer frees with its library's function.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>

#include <memory>

namespace homolog {

// Wraps xmlFree in an ordinary function, so a fixed function address can serve as the Deleter
// template argument.
inline void freeXmlText(xmlChar* text) {
    xmlFree(text);
}

// Calls the free function given as the template argument and skips null. BioPtr uses BIO_free_all,
// so a chained BIO is released together with every BIO behind it.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* handle) const {
        if (handle) Free(handle);
    }
};

using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using XmlDocPtr = std::unique_ptr<xmlDoc, Deleter<xmlFreeDoc>>;
using XmlNodePtr = std::unique_ptr<xmlNode, Deleter<xmlFreeNode>>;
using XmlCharPtr = std::unique_ptr<xmlChar, Deleter<freeXmlText>>;
using XPathContextPtr = std::unique_ptr<xmlXPathContext, Deleter<xmlXPathFreeContext>>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, Deleter<xmlXPathFreeObject>>;
using KeysMngrPtr = std::unique_ptr<xmlSecKeysMngr, Deleter<xmlSecKeysMngrDestroy>>;
using DSigCtxPtr = std::unique_ptr<xmlSecDSigCtx, Deleter<xmlSecDSigCtxDestroy>>;
using XmlSecKeyPtr = std::unique_ptr<xmlSecKey, Deleter<xmlSecKeyDestroy>>;

} // namespace homolog
