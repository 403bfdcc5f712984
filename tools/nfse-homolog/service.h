// The simulated municipal service: the six operations, their ABRASF replies and the state behind them.
#pragma once

#include "tools/nfse-homolog/handles.h"
#include "tools/nfse-homolog/signatures.h"

#include <map>
#include <string>
#include <vector>

namespace homolog {

struct ReplyMessage {
    std::string codigo;
    std::string mensagem;
    std::string correcao;
};

struct OperationInfo {
    const char* name;    // SOAP operation
    const char* request; // root of the ABRASF request
    const char* reply;   // root of the ABRASF reply
};

// Null for an operation the simulator does not offer.
const OperationInfo* findOperation(const std::string& name);

// A reply of the operation holding only ListaMensagemRetorno.
std::string messageReply(const OperationInfo& operation, const std::vector<ReplyMessage>& messages);

class Service {
public:
    // pendingQueries: how many status queries answer "não processado" before a batch counts as processed.
    Service(const SignatureChecker& checker, const NoteSigner& signer, int pendingQueries);

    // The reply document of one call. Not thread-safe: the caller serialises calls.
    std::string handle(const OperationInfo& operation, const std::string& header, const std::string& data);

private:
    struct Note {
        std::string protocolo;
        std::string numero;
        std::string cnpj;
        std::string rpsNumero, rpsSerie, rpsTipo;
        std::string dataEmissao; // date of issue, YYYY-MM-DD, for period filters
        std::string tomador;     // CPF or CNPJ of the customer, when given
        XmlDocPtr nfse;          // signed Nfse
        XmlDocPtr cancelamento;  // signed NfseCancelamento once cancelled
    };
    struct RpsError {
        std::string numero, serie, tipo;
        ReplyMessage message;
    };
    struct Batch {
        std::string numeroLote;
        std::string cnpj;
        int statusQueries = 0;
        std::vector<size_t> notes;
        std::vector<RpsError> errors;
    };

    std::string receiveBatch(const OperationInfo& op, xmlNode* root);
    std::string batchStatus(const OperationInfo& op, xmlNode* root);
    std::string batchNotes(const OperationInfo& op, xmlNode* root);
    std::string noteByRps(const OperationInfo& op, xmlNode* root);
    std::string noteQuery(const OperationInfo& op, xmlNode* root);
    std::string cancel(const OperationInfo& op, xmlNode* root);

    Note makeNote(xmlNode* infRps, const std::string& protocolo, const std::string& received);
    bool visible(const Note& note) const;
    const Note* findRps(const std::string& cnpj, const std::string& numero, const std::string& serie,
                        const std::string& tipo) const;
    bool processed(const Batch& batch) const { return batch.statusQueries >= m_pendingQueries; }
    void appendCompNfse(xmlDoc* doc, xmlNode* parent, const Note& note) const;

    const SignatureChecker& m_checker;
    const NoteSigner& m_signer;
    int m_pendingQueries;
    std::map<std::string, Batch> m_batches; // by protocol
    std::vector<Note> m_notes;
    long m_nextProtocol = 1;
    long m_nextNote = 1;
};

} // namespace homolog
