/*
 * Runs the simulated service's processing. Service::handle first checks the data header, parses
 * the message and verifies its signatures. It then requires one signature that covers the
 * operation's own element before dispatching to one method per operation. An accepted batch is
 * stored in m_batches under a generated protocol, and each of its RPS becomes a signed Nfse
 * document in m_notes, which the batch refers to by index. Queries and cancellation search these
 * stores and see a note only once its batch counts as processed. Every reply is a fresh document
 * with the ABRASF namespace as its default, and failures come back as coded message lists rather
 * than exceptions.
 */
#include "tools/nfse-homolog/service.h"

#include "tools/nfse-homolog/soap.h"
#include "tools/nfse-homolog/xml_util.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <random>

namespace homolog {

namespace {

// The table findOperation searches. Each entry holds the operation name, the root element its
// request must have and the root element of its reply.
constexpr std::array<OperationInfo, 6> kOperations{{
    {"RecepcionarLoteRps", "EnviarLoteRpsEnvio", "EnviarLoteRpsResposta"},
    {"ConsultarSituacaoLoteRps", "ConsultarSituacaoLoteRpsEnvio", "ConsultarSituacaoLoteRpsResposta"},
    {"ConsultarLoteRps", "ConsultarLoteRpsEnvio", "ConsultarLoteRpsResposta"},
    {"ConsultarNfsePorRps", "ConsultarNfseRpsEnvio", "ConsultarNfseRpsResposta"},
    {"ConsultarNfse", "ConsultarNfseEnvio", "ConsultarNfseResposta"},
    {"CancelarNfse", "CancelarNfseEnvio", "CancelarNfseResposta"},
}};

// Fixed return messages: a code, a text and a correction hint. addMessages emits the hint as
// Correcao only when it is non-empty.
const ReplyMessage kBadHeader{
    "E160", "O cabeçalho de dados (nfseCabecMsg) está fora do padrão especificado.",
    "Envie cabecalho com versao=\"1.00\" e versaoDados 1.00 no namespace da ABRASF."};
const ReplyMessage kUnsigned{"E172", "Mensagem XML não assinada.",
                             "Assine a mensagem com o certificado digital do contribuinte."};
const ReplyMessage kQuantity{"E69", "Quantidade de RPS incorreta",
                             "Informe em QuantidadeRps o número de RPS do lote."};
const ReplyMessage kNoProtocol{"E86",
                               "Número do protocolo de recebimento do lote inexistente na base de dados.",
                               "Confira o protocolo e o CNPJ do prestador."};
const ReplyMessage kNotProcessed{"E92", "Lote ainda não processado.",
                                 "Consulte a situação do lote mais tarde."};
const ReplyMessage kNoRps{"E4", "Esse RPS não foi enviado para a nossa base de dados.",
                          "Confira a identificação do RPS e o CNPJ do prestador."};
const ReplyMessage kNoNfse{"E79", "NFS-e inexistente.", "Confira o número da NFS-e e o CNPJ do prestador."};
const ReplyMessage kAlreadyCancelled{"E80", "NFS-e já está cancelada.", ""};
const ReplyMessage kNoneFound{"E180", "Nenhuma NFS-e encontrada para os critérios informados.", ""};
const ReplyMessage kDuplicateRps{"E10", "RPS já informado.", ""};

// Mensagem holds at most 200 characters: cut by bytes (so surely below that), never inside a UTF-8 sequence.
std::string limited(std::string text) {
    // Texts of up to 190 bytes pass unchanged. A longer text is cut at byte 187, stepping back
    // over UTF-8 continuation bytes (10xxxxxx) so no character is split, then "..." is added, for
    // at most 190 bytes.
    if (text.size() <= 190) return text;
    size_t cut = 187;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text + "...";
}

// Schema errors share code E160 with the bad-header message but carry the detail text.
ReplyMessage schemaMessage(const std::string& detail) {
    return {"E160", limited("Arquivo em desacordo com o XML Schema: " + detail), ""};
}

ReplyMessage signatureMessage(const std::string& detail) {
    return {"E173", limited("Assinatura digital inválida: " + detail),
            "Assine novamente a mensagem com um certificado válido, sem alterá-la depois."};
}

// Local time as YYYY-MM-DDTHH:MM:SS with no time zone. receiveBatch and makeNote slice it by
// position, so this layout must not change.
std::string now() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Casts between std::string, char pointers and libxml's xmlChar.
const char* text(const std::string& s) {
    return s.c_str();
}
const xmlChar* xml(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// A reply document: root in the ABRASF namespace as its default.
struct Reply {
    // Owns the document. root and ns point into it and stay valid only as long as doc does.
    XmlDocPtr doc;
    xmlNode* root;
    xmlNs* ns;

    // The namespace is declared on the root with no prefix and set as the root's own, so elements
    // added with ns serialize unprefixed.
    explicit Reply(const char* rootName) : doc(xmlNewDoc(xml("1.0"))) {
        root = xmlNewDocNode(doc.get(), nullptr, xml(rootName), nullptr);
        xmlDocSetRootElement(doc.get(), root);
        ns = xmlNewNs(root, xml(kAbrasfNs), nullptr);
        xmlSetNs(root, ns);
    }
    // An empty value creates an element with no text. xmlNewTextChild escapes the value, so
    // callers pass plain text.
    xmlNode* add(xmlNode* parent, const char* name, const std::string& value = {}) const {
        return xmlNewTextChild(parent, ns, xml(name), value.empty() ? nullptr : xml(text(value)));
    }
};

// Adds one list with an item per message. An empty vector still produces an empty
// ListaMensagemRetorno.
xmlNode* addMessages(const Reply& reply, xmlNode* parent, const std::vector<ReplyMessage>& messages) {
    xmlNode* list = reply.add(parent, "ListaMensagemRetorno");
    for (const ReplyMessage& message : messages) {
        xmlNode* item = reply.add(list, "MensagemRetorno");
        reply.add(item, "Codigo", message.codigo);
        reply.add(item, "Mensagem", message.mensagem);
        if (!message.correcao.empty()) reply.add(item, "Correcao", message.correcao);
    }
    return list;
}

// Copies the ABRASF content of one element under another: elements of the ABRASF namespace with
// their attributes and text, so the copy lives in the new document's own namespace declaration.
void copyContent(xmlNode* to, const xmlNode* from, xmlNs* ns) {
    // A null source copies nothing, so callers may pass an abrasfPath result that might be
    // missing. Only ABRASF elements, their unprefixed attributes and text or CDATA are copied.
    // Comments and foreign elements with their subtrees are dropped, and CDATA becomes plain text.
    for (const xmlNode* child = from ? from->children : nullptr; child; child = child->next) {
        if (isElement(child, kAbrasfNs, reinterpret_cast<const char*>(child->name))) {
            xmlNode* copy = xmlNewChild(to, ns, child->name, nullptr);
            for (const xmlAttr* attribute = child->properties; attribute; attribute = attribute->next)
                if (!attribute->ns)
                    xmlSetProp(copy, attribute->name,
                               xml(text(textOf(reinterpret_cast<const xmlNode*>(attribute)))));
            copyContent(copy, child, ns);
        } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            // The text node is created in the target's document before it is attached.
            xmlAddChild(to, xmlNewDocText(to->doc, child->content));
        }
    }
}

// Takes the first two digits of the municipality code as the key. An unknown, short or empty code
// falls back to MG.
std::string ufOfMunicipality(const std::string& code) {
    static const std::map<std::string, std::string> kStates{
        {"11", "RO"}, {"12", "AC"}, {"13", "AM"}, {"14", "RR"}, {"15", "PA"}, {"16", "AP"}, {"17", "TO"},
        {"21", "MA"}, {"22", "PI"}, {"23", "CE"}, {"24", "RN"}, {"25", "PB"}, {"26", "PE"}, {"27", "AL"},
        {"28", "SE"}, {"29", "BA"}, {"31", "MG"}, {"32", "ES"}, {"33", "RJ"}, {"35", "SP"}, {"41", "PR"},
        {"42", "SC"}, {"43", "RS"}, {"50", "MS"}, {"51", "MT"}, {"52", "GO"}, {"53", "DF"}};
    auto found = kStates.find(code.substr(0, 2));
    return found == kStates.end() ? "MG" : found->second;
}

std::string cnpjOfPrestador(xmlNode* root) {
    return textOf(abrasfPath(root, {"Prestador", "Cnpj"}));
}

// Takes the first non-empty of Id, id and ID. An element with none of them gets an empty id, which
// only an empty reference URI can cover in handle.
std::string idOf(const xmlNode* element) {
    for (const char* name : {"Id", "id", "ID"}) {
        std::string value = attributeOf(element, name);
        if (!value.empty()) return value;
    }
    return {};
}

} // namespace

// Linear search by exact name. It returns null for anything else, including the same name in a
// different letter case.
const OperationInfo* findOperation(const std::string& name) {
    for (const OperationInfo& operation : kOperations)
        if (name == operation.name) return &operation;
    return nullptr;
}

// Builds a reply whose operation reply root holds only a message list.
std::string messageReply(const OperationInfo& operation, const std::vector<ReplyMessage>& messages) {
    Reply reply(operation.reply);
    addMessages(reply, reply.root, messages);
    return serialize(reply.doc.get());
}

Service::Service(const SignatureChecker& checker, const NoteSigner& signer, int pendingQueries)
    : m_checker(checker), m_signer(signer), m_pendingQueries(pendingQueries) {}

std::string Service::handle(const OperationInfo& op, const std::string& header, const std::string& data) {
    std::string error;
    // The header must be an ABRASF cabecalho with versao 1.00 and a versaoDados child reading
    // 1.00. Anything else, including a header that does not parse, gets E160 before the data is
    // read.
    XmlDocPtr headerDoc = parseXml(header, true, error);
    const xmlNode* cabecalho = headerDoc ? xmlDocGetRootElement(headerDoc.get()) : nullptr;
    const xmlNode* versaoDados = childElement(cabecalho, kAbrasfNs, "versaoDados");
    if (!isElement(cabecalho, kAbrasfNs, "cabecalho") || attributeOf(cabecalho, "versao") != "1.00" ||
        !versaoDados || textOf(versaoDados) != "1.00")
        return messageReply(op, {kBadHeader});

    // A parse error or a wrong root element comes back as a schema message, not as a fault.
    XmlDocPtr doc = parseXml(data, true, error);
    if (!doc) return messageReply(op, {schemaMessage("XML mal formado: " + error)});
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!isElement(root, kAbrasfNs, op.request))
        return messageReply(
            op, {schemaMessage(std::string("elemento raiz esperado ") + op.request + " em " + kAbrasfNs)});

    std::string problem;
    std::vector<CheckedSignature> signatures;
    // registerIds runs before verifyAll. A failure in either stops here with E173 and the problem
    // text, even when other signatures are good.
    if (!registerIds(doc.get(), problem) || !m_checker.verifyAll(doc.get(), signatures, problem))
        return messageReply(op, {signatureMessage(problem)});

    // The element whose signature the service demands: the batch, the cancellation request, or the
    // whole query. Any other signature present was verified above but does not stand in for it.
    xmlNode* target = root;
    if (op.name == std::string("RecepcionarLoteRps"))
        target = abrasfPath(root, {"LoteRps"});
    else if (op.name == std::string("CancelarNfse"))
        target = abrasfPath(root, {"Pedido", "InfPedidoCancelamento"});
    if (!target)
        return messageReply(op, {schemaMessage(std::string("estrutura de ") + op.request + " incompleta")});
    const std::string targetId = idOf(target);
    bool covered = false;
    // A signature covers the target if any of its references has an empty URI, meaning the whole
    // document, or names the target's id. For example, a target with Id="lote1" is covered by URI
    // "#lote1"; a target with no id can only be covered by an empty URI.
    for (const CheckedSignature& signature : signatures)
        for (const std::string& uri : signature.referenceUris)
            covered = covered || uri.empty() || (!targetId.empty() && uri == "#" + targetId);
    if (!covered) return messageReply(op, {kUnsigned});

    // Dispatches by name. Only CancelarNfse reaches the final return, because findOperation admits
    // nothing outside the table.
    const std::string name = op.name;
    if (name == "RecepcionarLoteRps") return receiveBatch(op, root);
    if (name == "ConsultarSituacaoLoteRps") return batchStatus(op, root);
    if (name == "ConsultarLoteRps") return batchNotes(op, root);
    if (name == "ConsultarNfsePorRps") return noteByRps(op, root);
    if (name == "ConsultarNfse") return noteQuery(op, root);
    return cancel(op, root);
}

std::string Service::receiveBatch(const OperationInfo& op, xmlNode* root) {
    xmlNode* lote = abrasfPath(root, {"LoteRps"});
    const std::string numeroLote = textOf(abrasfPath(lote, {"NumeroLote"}));
    const std::string cnpj = textOf(abrasfPath(lote, {"Cnpj"}));
    xmlNode* lista = abrasfPath(lote, {"ListaRps"});
    // Structure is checked before anything is stored, so a refused message leaves no batch and
    // takes no protocol number.
    if (numeroLote.empty() || cnpj.empty() || !lista)
        return messageReply(op, {schemaMessage("LoteRps sem NumeroLote, Cnpj ou ListaRps")});

    std::vector<xmlNode*> rpsList;
    // Every element child of ListaRps must be an Rps with an InfRps and the required parts. The
    // first failure is answered on its own.
    for (xmlNode* rps = firstElementChild(lista); rps; rps = nextElement(rps)) {
        xmlNode* inf = abrasfPath(rps, {"InfRps"});
        if (!isElement(rps, kAbrasfNs, "Rps") || !inf)
            return messageReply(op, {schemaMessage("ListaRps deve conter elementos Rps com InfRps")});
        for (const char* required :
             {"IdentificacaoRps", "DataEmissao", "NaturezaOperacao", "OptanteSimplesNacional",
              "IncentivadorCultural", "Servico", "Prestador"})
            if (!abrasfPath(inf, {required}))
                return messageReply(op, {schemaMessage(std::string("InfRps sem ") + required)});
        if (!abrasfPath(inf, {"Servico", "CodigoMunicipio"}) || !abrasfPath(inf, {"Prestador", "Cnpj"}))
            return messageReply(op, {schemaMessage("InfRps sem Servico/CodigoMunicipio ou Prestador/Cnpj")});
        rpsList.push_back(inf);
    }
    // QuantidadeRps is compared as text with the count, so "03" does not match 3 RPS. An empty
    // list is always refused.
    if (rpsList.empty() || textOf(abrasfPath(lote, {"QuantidadeRps"})) != std::to_string(rpsList.size()))
        return messageReply(op, {kQuantity});

    const std::string received = now();
    char protocolo[48];
    // The Protocolo is HML, then the year, month and day sliced from now(), then the running
    // counter padded to nine digits, so protocols stay unique within a run.
    std::snprintf(protocolo, sizeof protocolo, "HML%.4s%.2s%.2s%09ld", received.c_str(), received.c_str() + 5,
                  received.c_str() + 8, m_nextProtocol++);
    Batch batch{numeroLote, cnpj, 0, {}, {}};
    for (xmlNode* inf : rpsList) {
        xmlNode* identificacao = abrasfPath(inf, {"IdentificacaoRps"});
        const std::string numero = textOf(abrasfPath(identificacao, {"Numero"}));
        const std::string serie = textOf(abrasfPath(identificacao, {"Serie"}));
        const std::string tipo = textOf(abrasfPath(identificacao, {"Tipo"}));
        // Each RPS is looked up among the notes already issued, by prestador CNPJ and by RPS
        // number, series and type.
        if (findRps(textOf(abrasfPath(inf, {"Prestador", "Cnpj"})), numero, serie, tipo))
            batch.errors.push_back({numero, serie, tipo, kDuplicateRps});
    }
    // A batch is taken or refused as a whole: one bad RPS and it issues no note.
    if (batch.errors.empty()) {
        for (xmlNode* inf : rpsList) {
            m_notes.push_back(makeNote(inf, protocolo, received));
            batch.notes.push_back(m_notes.size() - 1);
        }
    }
    // A refused batch is still stored under its protocol, so status and batch queries can report
    // its errors.
    m_batches.emplace(protocolo, std::move(batch));

    Reply reply(op.reply);
    reply.add(reply.root, "NumeroLote", numeroLote);
    reply.add(reply.root, "DataRecebimento", received);
    reply.add(reply.root, "Protocolo", protocolo);
    return serialize(reply.doc.get());
}

Service::Note Service::makeNote(xmlNode* inf, const std::string& protocolo, const std::string& received) {
    Note note;
    note.protocolo = protocolo;
    char numero[24];
    // Note numbers are the year from received followed by an 11-digit counter, so numbers keep
    // rising across batches within a run.
    std::snprintf(numero, sizeof numero, "%.4s%011ld", received.c_str(), m_nextNote++);
    note.numero = numero;
    note.cnpj = textOf(abrasfPath(inf, {"Prestador", "Cnpj"}));
    xmlNode* identificacao = abrasfPath(inf, {"IdentificacaoRps"});
    note.rpsNumero = textOf(abrasfPath(identificacao, {"Numero"}));
    note.rpsSerie = textOf(abrasfPath(identificacao, {"Serie"}));
    note.rpsTipo = textOf(abrasfPath(identificacao, {"Tipo"}));
    // Keeps only the YYYY-MM-DD part, which noteQuery compares as text against the period bounds.
    note.dataEmissao = received.substr(0, 10);
    xmlNode* tomadorDoc = abrasfPath(inf, {"Tomador", "IdentificacaoTomador", "CpfCnpj"});
    // The tomador key is the text of the first element inside CpfCnpj, whatever that element's
    // name.
    note.tomador = textOf(firstElementChild(tomadorDoc));

    // One generator for the whole process, seeded once. Each call gives the eight hex digits of
    // CodigoVerificacao.
    static std::mt19937 random{std::random_device{}()};
    char codigo[16];
    std::snprintf(codigo, sizeof codigo, "%08X", static_cast<unsigned>(random()));
    const std::string municipio = textOf(abrasfPath(inf, {"Servico", "CodigoMunicipio"}));
    const std::string uf = ufOfMunicipality(municipio);
    const std::string dataEmissaoRps = textOf(abrasfPath(inf, {"DataEmissao"}));

    Reply nfse("Nfse");
    xmlSetProp(nfse.root, xml("versao"), xml("1.00"));
    xmlNode* infNfse = nfse.add(nfse.root, "InfNfse");
    // This same id is passed to m_signer.sign at the end.
    const std::string id = "nfse" + note.numero;
    xmlSetProp(infNfse, xml("Id"), xml(id.c_str()));
    nfse.add(infNfse, "Numero", note.numero);
    nfse.add(infNfse, "CodigoVerificacao", codigo);
    nfse.add(infNfse, "DataEmissao", received);
    copyContent(nfse.add(infNfse, "IdentificacaoRps"), identificacao, nfse.ns);
    nfse.add(infNfse, "DataEmissaoRps", dataEmissaoRps.substr(0, 10));
    copyContent(nfse.add(infNfse, "NaturezaOperacao"), abrasfPath(inf, {"NaturezaOperacao"}), nfse.ns);
    if (xmlNode* regime = abrasfPath(inf, {"RegimeEspecialTributacao"}))
        copyContent(nfse.add(infNfse, "RegimeEspecialTributacao"), regime, nfse.ns);
    copyContent(nfse.add(infNfse, "OptanteSimplesNacional"), abrasfPath(inf, {"OptanteSimplesNacional"}),
                nfse.ns);
    copyContent(nfse.add(infNfse, "IncentivadorCultural"), abrasfPath(inf, {"IncentivadorCultural"}),
                nfse.ns);
    nfse.add(infNfse, "Competencia", dataEmissaoRps);
    copyContent(nfse.add(infNfse, "Servico"), abrasfPath(inf, {"Servico"}), nfse.ns);

    // The register of taxpayers is not simulated: name and address come from the note's own data.
    xmlNode* prestador = nfse.add(infNfse, "PrestadorServico");
    copyContent(nfse.add(prestador, "IdentificacaoPrestador"), abrasfPath(inf, {"Prestador"}), nfse.ns);
    nfse.add(prestador, "RazaoSocial", "PRESTADOR " + note.cnpj + " (HOMOLOGACAO)");
    xmlNode* endereco = nfse.add(prestador, "Endereco");
    nfse.add(endereco, "CodigoMunicipio", municipio);
    nfse.add(endereco, "Uf", uf);

    if (xmlNode* tomador = abrasfPath(inf, {"Tomador"}))
        copyContent(nfse.add(infNfse, "TomadorServico"), tomador, nfse.ns);
    if (xmlNode* intermediario = abrasfPath(inf, {"IntermediarioServico", "IdentificacaoIntermediario"}))
        copyContent(nfse.add(infNfse, "IntermediarioServico"), intermediario, nfse.ns);
    xmlNode* orgao = nfse.add(infNfse, "OrgaoGerador");
    nfse.add(orgao, "CodigoMunicipio", municipio);
    nfse.add(orgao, "Uf", uf);
    if (xmlNode* obra = abrasfPath(inf, {"ConstrucaoCivil"}))
        copyContent(nfse.add(infNfse, "ConstrucaoCivil"), obra, nfse.ns);

    // Signing comes last, after every element is added, so nothing changes the signed content
    // afterwards.
    m_signer.sign(nfse.doc.get(), nfse.root, id);
    note.nfse = std::move(nfse.doc);
    return note;
}

// Notes whose batch is not yet processed, or whose protocol has no batch, are hidden from every
// query and from cancellation.
bool Service::visible(const Note& note) const {
    auto batch = m_batches.find(note.protocolo);
    return batch != m_batches.end() && processed(batch->second);
}

// Linear search over all notes that ignores visibility. receiveBatch relies on this to refuse an
// RPS already sent even while its batch is unprocessed.
const Service::Note* Service::findRps(const std::string& cnpj, const std::string& numero,
                                      const std::string& serie, const std::string& tipo) const {
    for (const Note& note : m_notes)
        if (note.cnpj == cnpj && note.rpsNumero == numero && note.rpsSerie == serie && note.rpsTipo == tipo)
            return &note;
    return nullptr;
}

// Deep copies of the note, and of its cancellation if there is one, go into the reply document, so
// the stored documents stay untouched.
void Service::appendCompNfse(xmlDoc* doc, xmlNode* parent, const Note& note) const {
    xmlNode* comp = xmlNewChild(parent, parent->ns, xml("CompNfse"), nullptr);
    xmlAddChild(comp, xmlDocCopyNode(xmlDocGetRootElement(note.nfse.get()), doc, 1));
    if (note.cancelamento)
        xmlAddChild(comp, xmlDocCopyNode(xmlDocGetRootElement(note.cancelamento.get()), doc, 1));
}

// Situacao is 1 for an unknown protocol or a different CNPJ, 2 while the batch is unprocessed, 3
// when processed with errors and 4 when processed with notes.
std::string Service::batchStatus(const OperationInfo& op, xmlNode* root) {
    auto found = m_batches.find(textOf(abrasfPath(root, {"Protocolo"})));
    Reply reply(op.reply);
    if (found == m_batches.end() || found->second.cnpj != cnpjOfPrestador(root)) {
        // No batch under this protocol: "não recebido", without a batch number.
        reply.add(reply.root, "Situacao", "1");
        return serialize(reply.doc.get());
    }
    Batch& batch = found->second;
    // processed is read before this query is counted, so the query's own count cannot change its
    // answer.
    const bool done = processed(batch);
    ++batch.statusQueries;
    reply.add(reply.root, "NumeroLote", batch.numeroLote);
    reply.add(reply.root, "Situacao", !done ? "2" : batch.errors.empty() ? "4" : "3");
    return serialize(reply.doc.get());
}

// Uses the same protocol and CNPJ test as batchStatus, but an unknown batch gets E86 and an
// unprocessed one gets E92. A batch with errors lists them per RPS instead of listing notes.
std::string Service::batchNotes(const OperationInfo& op, xmlNode* root) {
    auto found = m_batches.find(textOf(abrasfPath(root, {"Protocolo"})));
    if (found == m_batches.end() || found->second.cnpj != cnpjOfPrestador(root))
        return messageReply(op, {kNoProtocol});
    const Batch& batch = found->second;
    if (!processed(batch)) return messageReply(op, {kNotProcessed});
    Reply reply(op.reply);
    if (!batch.errors.empty()) {
        xmlNode* list = reply.add(reply.root, "ListaMensagemRetornoLote");
        for (const RpsError& error : batch.errors) {
            xmlNode* item = reply.add(list, "MensagemRetorno");
            xmlNode* identificacao = reply.add(item, "IdentificacaoRps");
            reply.add(identificacao, "Numero", error.numero);
            reply.add(identificacao, "Serie", error.serie);
            reply.add(identificacao, "Tipo", error.tipo);
            reply.add(item, "Codigo", error.message.codigo);
            reply.add(item, "Mensagem", error.message.mensagem);
        }
        return serialize(reply.doc.get());
    }
    xmlNode* list = reply.add(reply.root, "ListaNfse");
    for (size_t index : batch.notes)
        appendCompNfse(reply.doc.get(), list, m_notes[index]);
    return serialize(reply.doc.get());
}

std::string Service::noteByRps(const OperationInfo& op, xmlNode* root) {
    xmlNode* identificacao = abrasfPath(root, {"IdentificacaoRps"});
    const Note* note =
        findRps(cnpjOfPrestador(root), textOf(abrasfPath(identificacao, {"Numero"})),
                textOf(abrasfPath(identificacao, {"Serie"})), textOf(abrasfPath(identificacao, {"Tipo"})));
    // An RPS whose batch is unprocessed is answered as if it had never been sent.
    if (!note || !visible(*note)) return messageReply(op, {kNoRps});
    Reply reply(op.reply);
    appendCompNfse(reply.doc.get(), reply.root, *note);
    return serialize(reply.doc.get());
}

// Each non-empty filter narrows the search, and empty ones are ignored. Dates compare as text,
// which orders correctly only while both sides use the YYYY-MM-DD form.
std::string Service::noteQuery(const OperationInfo& op, xmlNode* root) {
    const std::string cnpj = cnpjOfPrestador(root);
    const std::string numero = textOf(abrasfPath(root, {"NumeroNfse"}));
    const std::string inicio = textOf(abrasfPath(root, {"PeriodoEmissao", "DataInicial"}));
    const std::string fim = textOf(abrasfPath(root, {"PeriodoEmissao", "DataFinal"}));
    const std::string tomador = textOf(firstElementChild(abrasfPath(root, {"Tomador", "CpfCnpj"})));
    for (const Note& note : m_notes) {
        if (note.cnpj != cnpj || !visible(note) || (!numero.empty() && note.numero != numero) ||
            (!inicio.empty() && note.dataEmissao < inicio) || (!fim.empty() && note.dataEmissao > fim) ||
            (!tomador.empty() && note.tomador != tomador))
            continue;
        // This layout allows one CompNfse in ListaNfse: the first match answers.
        Reply reply(op.reply);
        appendCompNfse(reply.doc.get(), reply.add(reply.root, "ListaNfse"), note);
        return serialize(reply.doc.get());
    }
    return messageReply(op, {kNoneFound});
}

std::string Service::cancel(const OperationInfo& op, xmlNode* root) {
    xmlNode* pedido = abrasfPath(root, {"Pedido"});
    xmlNode* identificacao = abrasfPath(pedido, {"InfPedidoCancelamento", "IdentificacaoNfse"});
    const std::string numero = textOf(abrasfPath(identificacao, {"Numero"}));
    const std::string cnpj = textOf(abrasfPath(identificacao, {"Cnpj"}));
    Note* note = nullptr;
    // The last visible note matching both the number and the CNPJ in IdentificacaoNfse wins.
    for (Note& candidate : m_notes)
        if (candidate.numero == numero && candidate.cnpj == cnpj && visible(candidate)) note = &candidate;
    if (!note) return messageReply(op, {kNoNfse});
    // A second cancellation is refused with E80 and leaves the first confirmation in place.
    if (note->cancelamento) return messageReply(op, {kAlreadyCancelled});

    Reply cancelamento("NfseCancelamento");
    xmlSetProp(cancelamento.root, xml("versao"), xml("1.00"));
    xmlNode* confirmacao = cancelamento.add(cancelamento.root, "Confirmacao");
    const std::string id = "confirmacao" + note->numero;
    xmlSetProp(confirmacao, xml("Id"), xml(id.c_str()));
    // The request travels back as the taxpayer signed it.
    xmlAddChild(confirmacao, xmlDocCopyNode(pedido, cancelamento.doc.get(), 1));
    cancelamento.add(confirmacao, "DataHora", now());
    // Signed under the confirmation id; the copied Pedido keeps the taxpayer's own signature
    // inside it.
    m_signer.sign(cancelamento.doc.get(), cancelamento.root, id);
    note->cancelamento = std::move(cancelamento.doc);

    Reply reply(op.reply);
    xmlNode* ret = reply.add(reply.root, "RetCancelamento");
    // The reply gets a deep copy, so the stored cancellation stays for later queries through
    // appendCompNfse.
    xmlAddChild(ret, xmlDocCopyNode(xmlDocGetRootElement(note->cancelamento.get()), reply.doc.get(), 1));
    return serialize(reply.doc.get());
}

} // namespace homolog
