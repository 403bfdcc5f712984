/*
 * Sets up xmlsec on OpenSSL, checks every XML-DSig signature of an incoming document and signs the
 * notes the simulator issues. xmlsec reports errors through a callback into a thread-local string,
 * so each caller clears it before an xmlsec call and then copies it into an exception or a problem
 * text. Ids must be registered before a "#id" reference can resolve, and sign registers them
 * itself. verifyAll limits references to the same document and transforms to canonicalisation,
 * enveloped, SHA digests and RSA.
 */
#include "tools/nfse-homolog/signatures.h"

#include "tools/nfse-homolog/xml_util.h"

#include <xmlsec/errors.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <cstring>
#include <stdexcept>

namespace homolog {

namespace {

// xmlsec reports through a callback; keep the first reason of the current check instead of printing it.
thread_local std::string t_xmlsecError;

// Builds the text from the reason code: it looks the code up in xmlsec's message table and falls
// back to "error", then appends the message, subject or object, whichever is first non-empty. For
// example, an unknown reason with message "x" gives "error: x".
void collectXmlSecError(const char* /*file*/, int /*line*/, const char* /*func*/, const char* errorObject,
                        const char* errorSubject, int reason, const char* msg) {
    // Only the first report since the last clear is kept, because later reports of the same
    // failure add little.
    if (!t_xmlsecError.empty()) return;
    t_xmlsecError = "error";
    // The table ends at the first entry without a message, or at the maximum count.
    for (xmlSecSize i = 0; i < XMLSEC_ERRORS_MAX_NUMBER && xmlSecErrorsGetMsg(i); ++i) {
        if (xmlSecErrorsGetCode(i) == reason) {
            t_xmlsecError = xmlSecErrorsGetMsg(i);
            break;
        }
    }
    if (msg && *msg)
        t_xmlsecError += std::string(": ") + msg;
    else if (errorSubject && *errorSubject)
        t_xmlsecError += std::string(": ") + errorSubject;
    else if (errorObject && *errorObject)
        t_xmlsecError += std::string(": ") + errorObject;
}

constexpr const char* kIdElements[] = {"LoteRps", "InfRps", "InfPedidoCancelamento", "InfNfse",
                                       "Confirmacao"};
constexpr const char* kIdAttributes[] = {"Id", "id", "ID"};

// Walks the subtree depth-first and registers the plain Id, id or ID attribute of each element
// named in kIdElements. It stops with the problem text at the first duplicate value.
bool registerIdsAt(xmlDoc* doc, xmlNode* element, std::string& problem) {
    for (const char* name : kIdElements) {
        if (std::strcmp(reinterpret_cast<const char*>(element->name), name) != 0) continue;
        for (const char* attributeName : kIdAttributes) {
            xmlAttr* attribute = xmlHasProp(element, reinterpret_cast<const xmlChar*>(attributeName));
            // Namespaced attributes are skipped, and so are those already registered. That lets
            // registerIds run twice on one document without reporting its own ids as repeated.
            if (!attribute || attribute->ns || xmlIsID(doc, element, attribute)) continue;
            XmlCharPtr value(xmlNodeListGetString(doc, attribute->children, 1));
            // xmlAddID fails when the value is taken: LoteRps Id="a" and a later InfRps Id="a"
            // give "Id repetido: a".
            if (value && !xmlAddID(nullptr, doc, value.get(), attribute)) {
                problem = std::string("Id repetido: ") + reinterpret_cast<const char*>(value.get());
                return false;
            }
        }
    }
    // Children are visited whether or not this element matched, so ids nested under other elements
    // are found too.
    for (xmlNode* child = firstElementChild(element); child; child = nextElement(child))
        if (!registerIdsAt(doc, child, problem)) return false;
    return true;
}

// Depth-first in document order, descending into each Signature as well, so nested signatures are
// also collected.
void collectSignatures(xmlNode* node, std::vector<xmlNode*>& out) {
    for (xmlNode* element = firstElementChild(node); element; element = nextElement(element)) {
        if (isElement(element, kDsigNs, "Signature")) out.push_back(element);
        collectSignatures(element, out);
    }
}

// Only what an XML-DSig profile of these messages needs: no XSLT or XPath transforms from a client.
bool allowTransforms(xmlSecDSigCtx* context) {
    // Canonicalisation is accepted both in references and for SignedInfo.
    const xmlSecTransformId canonical[] = {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
                                           xmlSecTransformExclC14NId, xmlSecTransformExclC14NWithCommentsId};
    for (xmlSecTransformId id : canonical)
        if (xmlSecDSigCtxEnableReferenceTransform(context, id) < 0 ||
            xmlSecDSigCtxEnableSignatureTransform(context, id) < 0)
            return false;
    // Enveloped and the digests only inside references, and RSA only as the signature method. Any
    // other transform makes verification fail.
    for (xmlSecTransformId id :
         {xmlSecTransformEnvelopedId, xmlSecOpenSSLTransformSha1Id, xmlSecOpenSSLTransformSha256Id})
        if (xmlSecDSigCtxEnableReferenceTransform(context, id) < 0) return false;
    for (xmlSecTransformId id : {xmlSecOpenSSLTransformRsaSha1Id, xmlSecOpenSSLTransformRsaSha256Id})
        if (xmlSecDSigCtxEnableSignatureTransform(context, id) < 0) return false;
    return true;
}

} // namespace

// Initialises in order: parser, xmlsec core, version check, OpenSSL backend, and last the error
// callback. Any failure throws. The destructor shuts the layers down in reverse.
XmlSecLibrary::XmlSecLibrary() {
    xmlInitParser();
    if (xmlSecInit() < 0) throw std::runtime_error("xmlsec initialisation failed");
    if (xmlSecCheckVersion() != 1)
        throw std::runtime_error("loaded xmlsec library version is not compatible");
    if (xmlSecOpenSSLAppInit(nullptr) < 0 || xmlSecOpenSSLInit() < 0)
        throw std::runtime_error("xmlsec OpenSSL backend initialisation failed");
    xmlSecErrorsSetCallback(collectXmlSecError);
}

XmlSecLibrary::~XmlSecLibrary() {
    xmlSecOpenSSLShutdown();
    xmlSecOpenSSLAppShutdown();
    xmlSecShutdown();
}

bool registerIds(xmlDoc* doc, std::string& problem) {
    xmlNode* root = xmlDocGetRootElement(doc);
    // A document without a root has nothing to register and counts as success.
    return !root || registerIdsAt(doc, root, problem);
}

// Without a CA file no trusted certificate is loaded. verifyAll then tells xmlsec to accept the
// KeyInfo certificate unverified.
SignatureChecker::SignatureChecker(const std::string& trustedCaFile) : m_manager(xmlSecKeysMngrCreate()) {
    if (!m_manager || xmlSecOpenSSLAppDefaultKeysMngrInit(m_manager.get()) < 0)
        throw std::runtime_error("cannot create the xmlsec keys manager");
    if (trustedCaFile.empty()) {
        m_trustKeyInfo = true;
        return;
    }
    t_xmlsecError.clear();
    if (xmlSecOpenSSLAppKeysMngrCertLoad(m_manager.get(), trustedCaFile.c_str(), xmlSecKeyDataFormatPem,
                                         xmlSecKeyDataTypeTrusted) < 0)
        throw std::runtime_error("cannot load the client CA " + trustedCaFile + ": " + t_xmlsecError);
}

bool SignatureChecker::verifyAll(xmlDoc* doc, std::vector<CheckedSignature>& checked,
                                 std::string& problem) const {
    std::vector<xmlNode*> signatures;
    // Starting at the document node lets a Signature that is the root element be found as well.
    collectSignatures(reinterpret_cast<xmlNode*>(doc), signatures);
    // The 1-based position in document order names the failing signature: a third signature that
    // fails gives "assinatura 3 inválida".
    int position = 0;
    for (xmlNode* signature : signatures) {
        ++position;
        DSigCtxPtr context(xmlSecDSigCtxCreate(m_manager.get()));
        if (!context) throw std::runtime_error("cannot create an xmlsec signature context");
        // Only references inside this document; nothing is ever fetched.
        context->enabledReferenceUris = static_cast<xmlSecTransformUriType>(
            xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
        if (!allowTransforms(context.get()))
            throw std::runtime_error("cannot restrict the xmlsec transforms");
        if (m_trustKeyInfo) context->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
        t_xmlsecError.clear();
        const bool ran = xmlSecDSigCtxVerify(context.get(), signature) >= 0;
        // There are two failures. If xmlsec could not run (bad key, forbidden transform,
        // unresolved reference), the captured reason is added. If it ran but the status is not
        // success, the digest or signature value does not match.
        if (!ran || context->status != xmlSecDSigStatusSucceeded) {
            problem = "assinatura " + std::to_string(position) + " inválida";
            if (!ran && !t_xmlsecError.empty())
                problem += " (" + t_xmlsecError + ")";
            else if (ran)
                problem += " (valor de resumo ou de assinatura não confere)";
            return false;
        }
        // Records the URI of each Reference in SignedInfo, in order, with the checked Signature
        // element.
        CheckedSignature entry{signature, {}};
        xmlNode* signedInfo = childElement(signature, kDsigNs, "SignedInfo");
        for (xmlNode* reference = firstElementChild(signedInfo); reference;
             reference = nextElement(reference))
            if (isElement(reference, kDsigNs, "Reference"))
                entry.referenceUris.push_back(attributeOf(reference, "URI"));
        checked.push_back(std::move(entry));
    }
    return true;
}

// Loads the private key from PEM in memory without a password, then attaches the certificate so it
// can go into X509Data.
NoteSigner::NoteSigner(const std::string& keyPem, const std::string& certPem) {
    t_xmlsecError.clear();
    m_key.reset(xmlSecOpenSSLAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(keyPem.data()),
                                              static_cast<xmlSecSize>(keyPem.size()), xmlSecKeyDataFormatPem,
                                              nullptr, nullptr, nullptr));
    if (!m_key) throw std::runtime_error("cannot load the service key for signing notes: " + t_xmlsecError);
    if (xmlSecOpenSSLAppKeyCertLoadMemory(m_key.get(), reinterpret_cast<const xmlSecByte*>(certPem.data()),
                                          static_cast<xmlSecSize>(certPem.size()),
                                          xmlSecKeyDataFormatPem) < 0)
        throw std::runtime_error("cannot load the service certificate for signing notes: " + t_xmlsecError);
}

// Builds the template: a Signature with C14N and RSA-SHA1, one SHA1 Reference to "#id" with
// enveloped then C14N transforms, and an empty X509Certificate that xmlsec fills from the key. The
// template is attached to parent before signing, so the enveloped transform can drop it from the
// digest when parent lies inside the referenced element.
void NoteSigner::sign(xmlDoc* doc, xmlNode* parent, const std::string& id) const {
    xmlNode* signature =
        xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecOpenSSLTransformRsaSha1Id, nullptr);
    if (!signature) throw std::runtime_error("cannot create a signature template");
    xmlAddChild(parent, signature);
    const std::string uri = "#" + id;
    xmlNode* reference =
        xmlSecTmplSignatureAddReference(signature, xmlSecOpenSSLTransformSha1Id, nullptr,
                                        reinterpret_cast<const xmlChar*>(uri.c_str()), nullptr);
    if (!reference || !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) ||
        !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformInclC14NId))
        throw std::runtime_error("cannot fill the signature template");
    xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
    xmlNode* x509Data = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
    if (!x509Data || !xmlSecTmplX509DataAddCertificate(x509Data))
        throw std::runtime_error("cannot fill the signature key information");

    std::string problem;
    // Ids are registered only now, after the template is in the tree. A duplicate id throws rather
    // than signing the wrong element.
    if (!registerIds(doc, problem)) throw std::runtime_error(problem);
    DSigCtxPtr context(xmlSecDSigCtxCreate(nullptr));
    if (!context) throw std::runtime_error("cannot create an xmlsec signature context");
    // The context frees its signKey when it is destroyed, so a copy is handed over and m_key
    // remains for later notes.
    context->signKey = xmlSecKeyDuplicate(m_key.get());
    t_xmlsecError.clear();
    if (!context->signKey || xmlSecDSigCtxSign(context.get(), signature) < 0)
        throw std::runtime_error("signing a note failed: " + t_xmlsecError);
}

} // namespace homolog
