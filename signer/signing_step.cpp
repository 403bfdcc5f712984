// The signing step: which element of the message is signed, the certificate, one enveloped
// XML-DSig signature (RSA-SHA1, Canonical XML 1.0) and where it goes.
#include "signer/signing_context.h"

#include "certificates/certificate_dialog.h"
#include "platform/crypto/crypto.h"
#include "platform/xml/c14n.h"

#include <stdexcept>

namespace sigilla {

namespace {

constexpr std::string_view kDsig = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The Reference URI that selects exactly the target: its own Id attribute (any letter case), or
// the whole document when the target is the root.
std::string referenceUri(const xml::Node& target) {
    for (xml::Node a = target.firstAttribute(); a; a = a.nextSibling()) {
        if (a.prefix().empty() && equalsIgnoringCase(a.qualifiedName(), "Id")) return "#" + a.value();
    }
    if (target == target.document().root()) return "";
    throw std::runtime_error("o elemento " + std::string(target.qualifiedName()) +
                             " não tem atributo Id para a referência da assinatura");
}

std::string digestOf(xml::Document& document, const xml::Node& target, const std::string& uri) {
    xml::C14nOptions options;
    if (!uri.empty()) options.apex = target; // "" selects the document without its comments
    auto digest = crypto::sha1(xml::canonicalize(document, options));
    return crypto::base64(digest.data(), digest.size());
}

xml::Node child(xml::Node parent, std::string_view name) {
    xml::Node element = parent.document().createElement(name, kDsig);
    parent.appendChild(element);
    return element;
}

xml::Node withAlgorithm(xml::Node parent, std::string_view name, std::string_view algorithm) {
    xml::Node element = child(parent, name);
    element.setAttribute("Algorithm", algorithm);
    return element;
}

} // namespace

bool TfrmMain::prcAssinaXML() {
    // 1. The element that the message type prescribes: the first name found wins.
    const std::string_view names[] = {batch ? "LoteRps" : "infRps",  "ConsultarSituacaoLoteRpsEnvio",
                                      "ConsultarNfseRpsEnvio",        "ConsultarNfseEnvio",
                                      "ConsultarLoteRpsEnvio",        "InfPedidoCancelamento",
                                      "CancelarNfseEnvio"};
    xml::Node target;
    std::string_view targetName;
    for (std::string_view name : names) {
        int position = fncgetNode(name, 0);
        if (position > 0) {
            target = m_tree[static_cast<size_t>(position)].node;
            targetName = name;
            break;
        }
    }
    if (!target && selected >= 0 && selected < static_cast<int>(m_tree.size())) {
        target = m_tree[static_cast<size_t>(selected)].node;
    }
    if (!target.isElement()) throw std::runtime_error("nenhum elemento a assinar foi encontrado no documento");
    // 2. Known before any dialog: a target that cannot be referenced is not worth asking for.
    std::string uri = referenceUri(target);

    // 3. The certificate; the dialog remembers the choice when it goes, whatever happens next.
    certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings());
    if (!certificates::chooseCertificate(dialog, certificateIndex)) return false;
    const certificates::StoreEntry* entry = dialog.SelectedCertificate();
    if (!entry) throw std::runtime_error("nenhum certificado selecionado");
    crypto::PrivateKey key = dialog.store().privateKey(static_cast<size_t>(dialog.selectedIndex()));

    // 4. Digest of the target as it stands, before the signature exists.
    std::string digest = digestOf(*m_document, target, uri);

    // 6. The parent: the root element, or Pedido for a cancellation request.
    xml::Node parent = targetName == "InfPedidoCancelamento" ? target.parent() : m_document->root();
    xml::Node signature;
    try {
        if (!parent.isElement()) throw std::runtime_error("não há elemento onde inserir a assinatura");
        xml::Document& doc = *m_document;
        signature = doc.createElement("Signature", kDsig);
        signature.declareNamespace("", kDsig);
        xml::Node signedInfo = child(signature, "SignedInfo");
        withAlgorithm(signedInfo, "CanonicalizationMethod", kC14n);
        withAlgorithm(signedInfo, "SignatureMethod", kRsaSha1);
        xml::Node reference = child(signedInfo, "Reference");
        reference.setAttribute("URI", uri);
        xml::Node transforms = child(reference, "Transforms");
        withAlgorithm(transforms, "Transform", kEnveloped);
        withAlgorithm(transforms, "Transform", kC14n);
        withAlgorithm(reference, "DigestMethod", kSha1);
        child(reference, "DigestValue").setValue(digest);
        xml::Node signatureValue = child(signature, "SignatureValue");
        child(child(child(signature, "KeyInfo"), "X509Data"), "X509Certificate")
            .setValue(crypto::base64(entry->certificate.der()));

        // Before trailing white space, so the parent's closing tag keeps its line.
        xml::Node last = parent.lastChild();
        bool trailingBlank = last && last.type() == xml::NodeType::Text &&
                             last.value().find_first_not_of(" \t\r\n") == std::string::npos;
        parent.insertBefore(signature, trailingBlank ? last : xml::Node());

        // 7. The signature value over SignedInfo in its place in the document.
        xml::C14nOptions options;
        options.apex = signedInfo;
        signatureValue.setValue(crypto::base64(key.signSha1(xml::canonicalize(doc, options))));
    } catch (const std::exception& e) {
        if (signature) signature.remove();
        throw std::runtime_error(std::string("Erro ao tentar salvar assinatura. (") + e.what() + ")");
    }
    RefreshTree();
    return true;
}

} // namespace sigilla
