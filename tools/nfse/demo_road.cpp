// nfse demo: the whole road of an RPS batch, against the homologation simulator on loopback.
// Certificates are made for the run and thrown away with it; nothing is left running.
#include "model/nfse.h"
#include "platform/crypto/throwaway_pki.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/xml/parser.h"
#include "platform/xml/writer.h"
#include "sigilla.h"
#include "tools/nfse/commands.h"
#include "tools/nfse/homolog_launcher.h"
#include "vectrel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Values shared by every message in the run: the message namespace and the provider's identifiers.
constexpr std::string_view kNfse = "http://www.abrasf.org.br/nfse.xsd";
constexpr const char* kCnpj = "99999999000191";
constexpr const char* kInscricao = "1733160024";
constexpr const char* kMunicipio = "3106200";

constexpr const char* kHelp =
    "usage: nfse demo [--dir DIR]\n"
    "\n"
    "Walks the whole road of an RPS batch on this machine: makes a throwaway CA and taxpayer\n"
    "certificate (for this run only, never to be trusted) in a temporary store, starts the\n"
    "homologation simulator nfse-homolog on a free loopback port, composes a batch of three RPS,\n"
    "signs each RPS and the batch through libSigilla, sends it through libVectrel, prints the\n"
    "receipt, queries the batch status and its notes, and cancels one note. Everything it started\n"
    "is stopped and its temporary files removed at the end.\n"
    "\n"
    "  --dir DIR   keep every message sent and every reply received in DIR\n"
    "\n"
    "The simulator is found through $NFSE_HOMOLOG, beside this program in the build tree, or on PATH.\n"
    "exit codes: 0 the road was walked to its end, 1 a step failed, 2 usage error\n";

void step(const std::string& text) { std::printf("\n== %s\n", text.c_str()); }
void say(const std::string& text) { std::printf("   %s\n", text.c_str()); }

// A temporary folder removed with everything in it.
struct TempFolder {
    // path is set only after mkdtemp succeeds, so a failed construction leaves nothing behind for
    // the destructor to remove.
    std::string path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "nfse-demo-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path = pattern;
    }
    ~TempFolder() {
        // remove_all is given an error_code so the destructor never throws, even while an
        // exception is already unwinding walk.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Message composition through the document model.
class Message {
public:
    // Every Message starts with a UTF-8 declaration and a root element in the message namespace,
    // declared as the default.
    explicit Message(std::string_view root) {
        m_doc.declaration() = {true, "1.0", "UTF-8", ""};
        m_root = m_doc.node().appendChild(m_doc.createElement(root, kNfse));
        m_root.declareNamespace("", kNfse);
    }
    xml::Node root() const { return m_root; }
    // Returns the whole document, declaration included, written as UTF-8.
    std::string text() const { return xml::writeUtf8(m_doc); }

    // Static so that callers can extend any node, not only those of a Message; empty values give
    // empty elements.
    static xml::Node add(xml::Node parent, std::string_view name, std::string_view value = {}) {
        xml::Node child = parent.appendChild(parent.document().createElement(name, kNfse));
        if (!value.empty()) child.setValue(value);
        return child;
    }

private:
    xml::Document m_doc;
    xml::Node m_root;
};

// The element name defaults to Prestador, while the CNPJ and inscription always come from the
// constants above.
void addPrestador(xml::Node parent, const char* name = "Prestador") {
    xml::Node prestador = Message::add(parent, name);
    Message::add(prestador, "Cnpj", kCnpj);
    Message::add(prestador, "InscricaoMunicipal", kInscricao);
}

struct RpsData {
    const char* numero;
    const char* tomador;
    const char* cnpjTomador;
    const char* discriminacao;
    const char* valor;
    const char* iss;
};

// Three RPS with distinct numbers; the loop in walk signs them in this order and the batch keeps
// that order.
const RpsData kRps[] = {
    {"101", "Padaria São João Ltda", "11222333000181", "Consultoria em gestão fiscal - maio", "1500.00", "75.00"},
    {"102", "Oficina Mecânica Irmãos Souza", "22333444000172", "Manutenção do sistema de notas", "820.50", "41.03"},
    {"103", "Clínica Saúde & Vida", "33444555000163", "Treinamento da equipe (8 horas)", "2400.00", "120.00"},
};

// Each RPS is its own document with a declaration, and its InfRps Id is "rps" plus the number, so
// "101" gives "rps101".
std::string composeRps(const RpsData& data) {
    Message message("Rps");
    xml::Node inf = Message::add(message.root(), "InfRps");
    inf.setAttribute("Id", std::string("rps") + data.numero);
    xml::Node id = Message::add(inf, "IdentificacaoRps");
    Message::add(id, "Numero", data.numero);
    Message::add(id, "Serie", "A1");
    Message::add(id, "Tipo", "1");
    Message::add(inf, "DataEmissao", "2026-12-13T09:30:00");
    Message::add(inf, "NaturezaOperacao", "1");
    Message::add(inf, "OptanteSimplesNacional", "2");
    Message::add(inf, "IncentivadorCultural", "2");
    Message::add(inf, "Status", "1");
    xml::Node servico = Message::add(inf, "Servico");
    xml::Node valores = Message::add(servico, "Valores");
    Message::add(valores, "ValorServicos", data.valor);
    Message::add(valores, "IssRetido", "2");
    Message::add(valores, "ValorIss", data.iss);
    Message::add(valores, "Aliquota", "0.05");
    Message::add(servico, "ItemListaServico", "17.01");
    Message::add(servico, "Discriminacao", data.discriminacao);
    Message::add(servico, "CodigoMunicipio", kMunicipio);
    addPrestador(inf);
    xml::Node tomador = Message::add(inf, "Tomador");
    xml::Node cpfCnpj = Message::add(Message::add(tomador, "IdentificacaoTomador"), "CpfCnpj");
    Message::add(cpfCnpj, "Cnpj", data.cnpjTomador);
    Message::add(tomador, "RazaoSocial", data.tomador);
    return message.text();
}

// Signs through the library's text export, as a host does; the result is the signed text.
std::string sign(const std::string& document, bool batch) {
    // The text is handed over through a lines object. Both the object and the returned text are
    // freed before any error is raised, and the result is copied first so freeing it is harmless.
    SigillaLines* lines = sigillaLinesCreate();
    sigillaLinesSetText(lines, document.c_str());
    char* result = nullptr;
    int32_t status = fncAssinarXML(lines, batch ? 1 : 0, &result);
    std::string text = result ? result : "";
    sigillaFreeText(result);
    sigillaLinesFree(lines);
    // Success needs an OK status and output that starts with '<'. Otherwise the output is taken as
    // an error message and converted from CP1252 for display.
    if (status != SIGILLA_OK || text.empty() || text[0] != '<') {
        throw std::runtime_error("signing failed: " + text::cp1252ToUtf8(text));
    }
    return text;
}

using TextExport = int32_t(VECTREL_CALL*)(const char*, int32_t, const char**);

// Sends through the library's text export to the homologation environment; the reply as UTF-8.
std::string send(TextExport function, const std::string& message) {
    const char* result = nullptr;
    // The reply is converted from CP1252 to UTF-8. A reply that does not start with '<' is treated
    // as the library's error text and thrown as is.
    if (function(message.c_str(), 2, &result) != VECTREL_OK || !result) throw std::runtime_error("the library failed");
    std::string reply = text::cp1252ToUtf8(result);
    if (reply.empty() || reply[0] != '<') throw std::runtime_error(reply.empty() ? "empty reply" : reply);
    return reply;
}

// A reply that carries return messages is a refusal: say them and stop.
void failOnMessages(const nfse::TXMLListaMensagemRetorno& messages) {
    // An empty list means acceptance. Otherwise every code and message is gathered, one per line,
    // into a single exception.
    if (messages.count() == 0) return;
    std::string all;
    for (int i = 0; i < messages.count(); ++i) {
        all += "\n   " + messages.MensagemRetorno(i).Codigo() + " " + messages.MensagemRetorno(i).Mensagem();
    }
    throw std::runtime_error("the service refused the message:" + all);
}

// A depth-first, pre-order search by local name in any namespace. The starting node itself is
// never tested, and a null node is returned when nothing matches.
xml::Node find(xml::Node node, std::string_view localName) {
    for (xml::Node c = node.firstChildElement(); c; c = c.nextSiblingElement()) {
        if (c.localName() == localName) return c;
        if (xml::Node found = find(c, localName)) return found;
    }
    return {};
}

std::string valueOf(xml::Node node, std::string_view localName) {
    xml::Node found = find(node, localName);
    // Prints "(ausente)" in place of a missing element, so a partial reply still gives a readable
    // line.
    return found ? found.value() : std::string("(ausente)");
}

// Maps situation codes 1 to 4 to their names; any other code reads "desconhecida".
const char* situacao(int code) {
    if (code == 1) return "não recebido";
    if (code == 2) return "não processado";
    if (code == 3) return "processado com erro";
    if (code == 4) return "processado com sucesso";
    return "desconhecida";
}

int walk(const std::string& keepDir) {
    // temp is constructed before service, so it is destroyed after it. The simulator therefore
    // stops before its certificate files are removed, both on return and on an exception.
    TempFolder temp;
    // Without keepDir this does nothing. With it, every file is written under the same folder name
    // by name.
    auto keep = [&](const std::string& name, const std::string& content) {
        if (!keepDir.empty()) files::replace(keepDir + "/" + name, content);
    };

    step("1. Certificates for this run only");
    crypto::throwaway::Authority ca("AC DEMONSTRACAO - SOMENTE TESTE", "nfse demo");
    crypto::throwaway::Options taxpayer;
    taxpayer.commonName = std::string("EMPRESA DEMONSTRACAO LTDA:") + kCnpj;
    taxpayer.organization = "nfse demo - somente teste";
    // The client and server certificates come from the same throwaway CA, whose certificate the
    // simulator is given as its client CA.
    auto client = ca.issue(taxpayer);
    crypto::throwaway::Options server;
    server.commonName = "127.0.0.1";
    server.subjectAltName = "IP:127.0.0.1";
    server.serial = std::vector<uint8_t>(1, 0x02);
    auto serverCert = ca.issue(server);
    fs::create_directory(temp.path + "/store");
    files::replace(temp.path + "/store/empresa.pem", client.certificatePem);
    // Private keys are written with mode 0600, readable by the owner only.
    files::replace(temp.path + "/store/empresa.key", client.keyPem, 0600);
    files::replace(temp.path + "/ca.pem", ca.certificatePem());
    files::replace(temp.path + "/server.pem", serverCert.certificatePem);
    files::replace(temp.path + "/server.key", serverCert.keyPem, 0600);
    // Row 0 of the temporary store is the remembered default: no dialog during the run.
    files::replace(temp.path + "/DefCertificado.res", "0\r\n");
    ::setenv("NFSE_CERT_STORE", (temp.path + "/store").c_str(), 1);
    ::setenv("NFSE_DEFAULT_CERT_DIR", temp.path.c_str(), 1);
    ::setenv("NFSE_CA_BUNDLE", (temp.path + "/ca.pem").c_str(), 1);
    // Reports the certificates just made, so the output shows where the temporary store lives.
    say("throwaway CA \"AC DEMONSTRACAO - SOMENTE TESTE\" (test only: it dies with this run)");
    say("taxpayer certificate \"" + taxpayer.commonName + "\" in the temporary store " + temp.path + "/store");

    step("2. The homologation simulator");
    // The simulator demands a client certificate from the CA written above. Its URL is then
    // exported in VECTREL_HOMOLOGATION_ENDPOINT.
    homolog::Server service(homolog::findExecutable(),
                            {"--cert", temp.path + "/server.pem", "--key", temp.path + "/server.key", "--client-ca",
                             temp.path + "/ca.pem"});
    ::setenv("VECTREL_HOMOLOGATION_ENDPOINT", service.url().c_str(), 1);
    say("nfse-homolog listening at " + service.url() + " (client certificate required)");

    step("3. Three RPS, each signed on its own");
    std::string lista;
    for (const RpsData& rps : kRps) {
        // Each RPS is signed on its own, with the batch flag 0, before it joins the batch.
        std::string signedRps = sign(composeRps(rps), false);
        keep(std::string("Rps-") + rps.numero + ".xml", signedRps);
        // The signed RPS go into the batch without their declarations.
        std::string element = signedRps.substr(signedRps.find("<Rps"));
        while (!element.empty() && (element.back() == '\n' || element.back() == '\r')) element.pop_back();
        // element starts at "<Rps", so each RPS loses its declaration, and its trailing line ends
        // have been trimmed. The three RPS are therefore joined with nothing between them.
        lista += element;
        say(std::string("RPS ") + rps.numero + " for " + rps.tomador + ", R$ " + rps.valor + ": signed (Reference #rps" +
            rps.numero + ")");
    }

    step("4. The batch, signed and sent");
    // The batch is assembled as a string, so each signed RPS goes in exactly as the signer
    // returned it.
    std::string lote = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><EnviarLoteRpsEnvio xmlns=\"" +
                       std::string(kNfse) + "\"><LoteRps Id=\"lote20261213\" versao=\"1.00\"><NumeroLote>20261213" +
                       "</NumeroLote><Cnpj>" + kCnpj + "</Cnpj><InscricaoMunicipal>" + kInscricao +
                       "</InscricaoMunicipal><QuantidadeRps>3</QuantidadeRps><ListaRps>" + lista +
                       "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    // The batch flag 1 signs the batch as a whole, and the RPS signatures inside are kept.
    std::string signedLote = sign(lote, true);
    keep("EnviarLoteRpsEnvio.xml", signedLote);
    say("batch 20261213 signed (Reference #lote20261213; the three RPS signatures kept inside)");
    std::string replyText = send(fncRecepcionarLoteRps, signedLote);
    keep("EnviarLoteRpsResposta.xml", replyText);
    // Return messages are checked before the protocol is read; steps 5 and 6 both identify the
    // batch by that protocol.
    auto receipt = nfse::openBytes<nfse::TXMLEnviarLoteRpsResposta>(replyText);
    failOnMessages(receipt.ListaMensagemRetorno());
    std::string protocolo = receipt.Protocolo();
    say("receipt: batch " + std::to_string(receipt.NumeroLote()) + ", received " + receipt.DataRecebimento() +
        ", protocol " + protocolo);

    step("5. Status of the batch");
    auto status = nfse::CreateConsultarSituacaoLoteRpsEnvio();
    status.Prestador().Cnpj(kCnpj);
    status.Prestador().InscricaoMunicipal(kInscricao);
    status.Protocolo(protocolo);
    // Each query is composed through the model, saved to bytes, signed without the batch flag and
    // then sent.
    replyText = send(fncConsultarSituacaoLoteRps, sign(status.document().saveToBytes(), false));
    keep("ConsultarSituacaoLoteRpsResposta.xml", replyText);
    auto situation = nfse::openBytes<nfse::TXMLConsultarSituacaoLoteRpsResposta>(replyText);
    failOnMessages(situation.ListaMensagemRetorno());
    int code = situation.Situacao();
    say("situation " + std::to_string(code) + " (" + situacao(code) + ")");

    step("6. The notes of the batch");
    auto query = nfse::CreateConsultarLoteRpsEnvio();
    query.Prestador().Cnpj(kCnpj);
    query.Prestador().InscricaoMunicipal(kInscricao);
    query.Protocolo(protocolo);
    replyText = send(fncConsultarLoteRps, sign(query.document().saveToBytes(), false));
    keep("ConsultarLoteRpsResposta.xml", replyText);
    auto notes = nfse::openBytes<nfse::TXMLConsultarLoteRpsResposta>(replyText);
    failOnMessages(notes.ListaMensagemRetorno());
    nfse::TXMLListaNfse list = notes.ListaNfse();
    // At least one note is required, because step 7 cancels the first note listed.
    if (list.count() == 0) throw std::runtime_error("the batch query listed no note");
    for (int i = 0; i < list.count(); ++i) {
        nfse::TXMLTcInfNfse inf = list.CompNfse(i).Nfse().InfNfse();
        say("note " + std::to_string(inf.Numero()) + " (verification " + inf.CodigoVerificacao() + "), RPS " +
            std::to_string(inf.IdentificacaoRps().Numero()) + ", R$ " + inf.Servico().Valores().ValorServicos() +
            ", " + inf.TomadorServico().RazaoSocial());
    }
    std::string firstNote = std::to_string(list.CompNfse(0).Nfse().InfNfse().Numero());

    step("7. Cancelling note " + firstNote);
    Message cancel("CancelarNfseEnvio");
    xml::Node pedido = Message::add(Message::add(cancel.root(), "Pedido"), "InfPedidoCancelamento");
    // The Id is "cancelamento" followed by the note number, so note 5 gives "cancelamento5".
    pedido.setAttribute("Id", "cancelamento" + firstNote);
    xml::Node nota = Message::add(pedido, "IdentificacaoNfse");
    Message::add(nota, "Numero", firstNote);
    Message::add(nota, "Cnpj", kCnpj);
    Message::add(nota, "InscricaoMunicipal", kInscricao);
    Message::add(nota, "CodigoMunicipio", kMunicipio);
    Message::add(pedido, "CodigoCancelamento", "1");
    replyText = send(fncCancelarNfse, sign(cancel.text(), false));
    keep("CancelarNfseResposta.xml", replyText);
    // The model has no view of the cancellation reply: read it as a plain document.
    auto cancelled = xml::parse(replyText);
    // Confirmation means only that a NfseCancelamento element appears anywhere in the reply;
    // otherwise the whole reply is thrown.
    if (!find(cancelled->root(), "NfseCancelamento")) {
        throw std::runtime_error("the cancellation was not confirmed: " + replyText);
    }
    // If the reply has no DataHora, the time prints as "(ausente)".
    say("note " + firstNote + " cancelled at " + valueOf(cancelled->root(), "DataHora"));

    // Only the message is printed here; the cleanup it announces happens when service and temp are
    // destroyed on return.
    step("Done: the simulator is stopped and the temporary certificates and store removed");
    return kExitOk;
}

} // namespace

int runDemo(int argc, char** argv) {
    std::string keepDir;
    // "--help" or "-h" wins at once with exit 0. "--dir" needs a following argument, and a
    // repeated "--dir" keeps the last one. Any other argument gives the help text on stderr and
    // exit 2.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "--dir" && i + 1 < argc) {
            keepDir = argv[++i];
        } else {
            std::fputs(kHelp, stderr);
            return kExitUsage;
        }
    }
    if (!keepDir.empty()) fs::create_directories(keepDir);
    try {
        return walk(keepDir);
    } catch (const std::exception& e) {
        // stdout is flushed first so the steps already printed appear before the error line on
        // stderr.
        std::fflush(stdout);
        std::fprintf(stderr, "nfse demo: %s\n", e.what());
        return kExitFailure;
    }
}
