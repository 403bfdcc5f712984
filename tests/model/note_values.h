// The values that the reply readers list for one composite note, in their order: 69 for the note
// query, 79 for the batch query (which adds the taker's registration and the cancellation and
// substitution blocks). Each reads afresh through the model, so it fails where the model does.
#pragma once

#include "model/nfse.h"

#include <string>
#include <vector>

namespace notevalues {

using Note = nfse::TXMLTcCompNfse;
// Pairs a label with a plain function that reads one value of a note as text.
struct Value {
    const char* what;
    std::string (*read)(const Note&);
};

// Prints signed properties in decimal, whatever their width.
inline std::string dec(int64_t v) {
    return std::to_string(v);
}
// Keeps the whole unsigned 64-bit range, which a signed 64-bit conversion could not.
inline std::string udec(uint64_t v) {
    return std::to_string(v);
}
// Shortcut to the note's data block, which most entries read from.
inline nfse::TXMLTcInfNfse data(const Note& n) {
    return n.Nfse().InfNfse();
}

// The unary + turns the captureless lambda into a plain function pointer for Value::read. The
// lambda's parameter is named n, so each expression reads from the note through n.
#define NOTE_VALUE(what, expression)                                                                         \
    Value {                                                                                                  \
        what, +[](const Note& n) -> std::string { return expression; }                                       \
    }
// Expands to seven values for one address. who must be a string literal, because it is joined to
// each label by literal concatenation.
#define NOTE_ADDRESS(who, path)                                                                              \
    NOTE_VALUE(who " Endereco", path.Endereco()), NOTE_VALUE(who " Numero", path.Numero()),                  \
        NOTE_VALUE(who " Complemento", path.Complemento()), NOTE_VALUE(who " Bairro", path.Bairro()),        \
        NOTE_VALUE(who " CodigoMunicipio", dec(path.CodigoMunicipio())), NOTE_VALUE(who " Uf", path.Uf()),   \
        NOTE_VALUE(who " Cep", dec(path.Cep()))

// Lines 1 to 52 of both readers.
inline std::vector<Value> head() {
    // Counting NOTE_ADDRESS as seven, these entries are the 52 values both readers share.
    return {
        NOTE_VALUE("Id", data(n).Id()),
        NOTE_VALUE("Numero", udec(data(n).Numero())),
        NOTE_VALUE("CodigoVerificacao", data(n).CodigoVerificacao()),
        NOTE_VALUE("DataEmissao", data(n).DataEmissao()),
        NOTE_VALUE("IdentificacaoRps Numero", udec(data(n).IdentificacaoRps().Numero())),
        NOTE_VALUE("IdentificacaoRps Serie", data(n).IdentificacaoRps().Serie()),
        NOTE_VALUE("IdentificacaoRps Tipo", dec(data(n).IdentificacaoRps().Tipo())),
        NOTE_VALUE("DataEmissaoRps", data(n).DataEmissaoRps()),
        NOTE_VALUE("NaturezaOperacao", dec(data(n).NaturezaOperacao())),
        NOTE_VALUE("RegimeEspecialTributacao", dec(data(n).RegimeEspecialTributacao())),
        NOTE_VALUE("OptanteSimplesNacional", dec(data(n).OptanteSimplesNacional())),
        NOTE_VALUE("IncentivadorCultural", dec(data(n).IncentivadorCultural())),
        NOTE_VALUE("Competencia", data(n).Competencia()),
        NOTE_VALUE("NfseSubstituida", udec(data(n).NfseSubstituida())),
        NOTE_VALUE("OutrasInformacoes", data(n).OutrasInformacoes()),
        NOTE_VALUE("ValorServicos", data(n).Servico().Valores().ValorServicos()),
        NOTE_VALUE("ValorDeducoes", data(n).Servico().Valores().ValorDeducoes()),
        NOTE_VALUE("ValorPis", data(n).Servico().Valores().ValorPis()),
        NOTE_VALUE("ValorCofins", data(n).Servico().Valores().ValorCofins()),
        NOTE_VALUE("ValorInss", data(n).Servico().Valores().ValorInss()),
        NOTE_VALUE("ValorIr", data(n).Servico().Valores().ValorIr()),
        NOTE_VALUE("ValorCsll", data(n).Servico().Valores().ValorCsll()),
        NOTE_VALUE("IssRetido", dec(data(n).Servico().Valores().IssRetido())),
        NOTE_VALUE("ValorIss", data(n).Servico().Valores().ValorIss()),
        NOTE_VALUE("ValorIssRetido", data(n).Servico().Valores().ValorIssRetido()),
        NOTE_VALUE("OutrasRetencoes", data(n).Servico().Valores().OutrasRetencoes()),
        NOTE_VALUE("BaseCalculo", data(n).Servico().Valores().BaseCalculo()),
        NOTE_VALUE("Aliquota", data(n).Servico().Valores().Aliquota()),
        NOTE_VALUE("ValorLiquidoNfse", data(n).Servico().Valores().ValorLiquidoNfse()),
        NOTE_VALUE("DescontoIncondicionado", data(n).Servico().Valores().DescontoIncondicionado()),
        NOTE_VALUE("DescontoCondicionado", data(n).Servico().Valores().DescontoCondicionado()),
        NOTE_VALUE("ItemListaServico", data(n).Servico().ItemListaServico()),
        NOTE_VALUE("CodigoCnae", dec(data(n).Servico().CodigoCnae())),
        NOTE_VALUE("CodigoTributacaoMunicipio", data(n).Servico().CodigoTributacaoMunicipio()),
        NOTE_VALUE("Discriminacao", data(n).Servico().Discriminacao()),
        NOTE_VALUE("Servico CodigoMunicipio", dec(data(n).Servico().CodigoMunicipio())),
        NOTE_VALUE("ValorCredito", data(n).ValorCredito()),
        NOTE_VALUE("Prestador Cnpj", data(n).PrestadorServico().IdentificacaoPrestador().Cnpj()),
        NOTE_VALUE("Prestador InscricaoMunicipal",
                   data(n).PrestadorServico().IdentificacaoPrestador().InscricaoMunicipal()),
        NOTE_VALUE("Prestador RazaoSocial", data(n).PrestadorServico().RazaoSocial()),
        NOTE_VALUE("Prestador NomeFantasia", data(n).PrestadorServico().NomeFantasia()),
        NOTE_ADDRESS("Prestador", data(n).PrestadorServico().Endereco()),
        NOTE_VALUE("Prestador Telefone", data(n).PrestadorServico().Contato().Telefone()),
        NOTE_VALUE("Prestador Email", data(n).PrestadorServico().Contato().Email()),
        NOTE_VALUE("Tomador Cpf", data(n).TomadorServico().IdentificacaoTomador().CpfCnpj().Cpf()),
        NOTE_VALUE("Tomador Cnpj", data(n).TomadorServico().IdentificacaoTomador().CpfCnpj().Cnpj()),
    };
}

// Lines 53 to 69 of the note query's reader.
inline std::vector<Value> tail() {
    // These 17 values follow head() in the note query, making 69 in all.
    return {
        NOTE_VALUE("Tomador RazaoSocial", data(n).TomadorServico().RazaoSocial()),
        NOTE_ADDRESS("Tomador", data(n).TomadorServico().Endereco()),
        NOTE_VALUE("Tomador Telefone", data(n).TomadorServico().Contato().Telefone()),
        NOTE_VALUE("Tomador Email", data(n).TomadorServico().Contato().Email()),
        NOTE_VALUE("Intermediario Cpf", data(n).IntermediarioServico().CpfCnpj().Cpf()),
        NOTE_VALUE("Intermediario Cnpj", data(n).IntermediarioServico().CpfCnpj().Cnpj()),
        NOTE_VALUE("Intermediario InscricaoMunicipal", data(n).IntermediarioServico().InscricaoMunicipal()),
        NOTE_VALUE("OrgaoGerador CodigoMunicipio", dec(data(n).OrgaoGerador().CodigoMunicipio())),
        NOTE_VALUE("OrgaoGerador Uf", data(n).OrgaoGerador().Uf()),
        NOTE_VALUE("CodigoObra", data(n).ConstrucaoCivil().CodigoObra()),
        NOTE_VALUE("Art", data(n).ConstrucaoCivil().Art()),
    };
}

// Built once on first call. Each entry still reads its note afresh every time it is used.
inline const std::vector<Value>& noteQuery() {
    static const std::vector<Value> values = [] {
        std::vector<Value> v = head();
        for (const Value& t : tail())
            v.push_back(t);
        return v;
    }();
    return values;
}

// Here the taker's InscricaoMunicipal comes between head and tail, and nine cancellation and
// substitution values follow. That makes 52 + 1 + 17 + 9 = 79.
inline const std::vector<Value>& batchQuery() {
    static const std::vector<Value> values = [] {
        std::vector<Value> v = head();
        v.push_back(NOTE_VALUE("Tomador InscricaoMunicipal",
                               data(n).TomadorServico().IdentificacaoTomador().InscricaoMunicipal()));
        for (const Value& t : tail())
            v.push_back(t);
        // These values read from the note itself, not from its data block, because the
        // cancellation and substitution blocks sit beside Nfse.
        for (const Value& t : std::vector<Value>{
                 NOTE_VALUE("Confirmacao Id", n.NfseCancelamento().Confirmacao().Id()),
                 NOTE_VALUE("InfPedidoCancelamento Id",
                            n.NfseCancelamento().Confirmacao().Pedido().InfPedidoCancelamento().Id()),
                 NOTE_VALUE("Cancelada Numero", udec(n.NfseCancelamento()
                                                         .Confirmacao()
                                                         .Pedido()
                                                         .InfPedidoCancelamento()
                                                         .IdentificacaoNfse()
                                                         .Numero())),
                 NOTE_VALUE("Cancelada Cnpj", n.NfseCancelamento()
                                                  .Confirmacao()
                                                  .Pedido()
                                                  .InfPedidoCancelamento()
                                                  .IdentificacaoNfse()
                                                  .Cnpj()),
                 NOTE_VALUE("Cancelada InscricaoMunicipal", n.NfseCancelamento()
                                                                .Confirmacao()
                                                                .Pedido()
                                                                .InfPedidoCancelamento()
                                                                .IdentificacaoNfse()
                                                                .InscricaoMunicipal()),
                 NOTE_VALUE("Cancelada CodigoMunicipio", dec(n.NfseCancelamento()
                                                                 .Confirmacao()
                                                                 .Pedido()
                                                                 .InfPedidoCancelamento()
                                                                 .IdentificacaoNfse()
                                                                 .CodigoMunicipio())),
                 NOTE_VALUE("CodigoCancelamento", n.NfseCancelamento()
                                                      .Confirmacao()
                                                      .Pedido()
                                                      .InfPedidoCancelamento()
                                                      .CodigoCancelamento()),
                 NOTE_VALUE("SubstituicaoNfse Id", n.NfseSubstituicao().SubstituicaoNfse().Id()),
                 NOTE_VALUE("NfseSubstituidora",
                            udec(n.NfseSubstituicao().SubstituicaoNfse().NfseSubstituidora())),
             }) {
            v.push_back(t);
        }
        return v;
    }();
    return values;
}

#undef NOTE_ADDRESS
#undef NOTE_VALUE

} // namespace notevalues
