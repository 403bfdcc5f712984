// The message model on a large reply.
//   model_bench generate FILE [NOTES]  writes a ConsultarNfseResposta with NOTES composite notes
//                                      (10,000 by default), composed through the model
//   model_bench read FILE              opens it with OpenConsultarNfseResposta and reads the 69
//                                      values per note that the note query's reader lists
#include "model/nfse.h"
#include "note_values.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

using namespace nfse;

// Varies the address by i so the notes differ. For i = 1234, Numero is 100 + 334 = "434",
// Complemento is "sala 34" and Cep is 30001234.
void fillAddress(const TXMLTcEndereco& a, int i) {
    a.Endereco("Rua " + std::to_string(i));
    a.Numero(std::to_string(100 + i % 900));
    a.Complemento("sala " + std::to_string(i % 40));
    a.Bairro("Centro");
    a.CodigoMunicipio(3106200);
    a.Uf("MG");
    a.Cep(30000000 + i);
}

// Fills one composite note through the model's setters, which take effect in the reply document
// that generate saves. Identifiers and amounts are derived from i, so each note carries distinct
// values.
void fillNote(const TXMLTcCompNfse& note, int i) {
    note.Nfse().versao("1.00");
    // d is a handle to the note's InfNfse, kept to shorten the calls below. For i = 5, the Id is
    // "nfse5" and Numero is 201900000000005.
    TXMLTcInfNfse d = note.Nfse().InfNfse();
    d.Id("nfse" + std::to_string(i));
    d.Numero(201900000000000 + static_cast<uint64_t>(i));
    d.CodigoVerificacao("cv" + std::to_string(i % 100000));
    d.DataEmissao("2019-07-04T14:34:25");
    d.IdentificacaoRps().Numero(static_cast<uint64_t>(i) + 1);
    d.IdentificacaoRps().Serie("RPS");
    d.IdentificacaoRps().Tipo(1);
    d.DataEmissaoRps("2019-03-19");
    d.NaturezaOperacao(1);
    // Cycles through 1 to 6 as i grows.
    d.RegimeEspecialTributacao(static_cast<int8_t>(1 + i % 6));
    d.OptanteSimplesNacional(2);
    d.IncentivadorCultural(2);
    d.Competencia("2019-03-19T09:17:00");
    d.NfseSubstituida(201800000000000 + static_cast<uint64_t>(i));
    d.OutrasInformacoes("Nota " + std::to_string(i) + " gerada em ambiente de teste.");
    TXMLTcValores v = d.Servico().Valores();
    // One text serves three values. For i = 1234 it is 100 + 234, giving "334.00".
    const std::string amount = std::to_string(100 + i % 1000) + ".00";
    v.ValorServicos(amount);
    v.ValorDeducoes("0.00");
    v.ValorPis("0.65");
    v.ValorCofins("3.00");
    v.ValorInss("0.00");
    v.ValorIr("1.50");
    v.ValorCsll("1.00");
    v.IssRetido(2);
    v.ValorIss("5.25");
    v.ValorIssRetido("0.00");
    v.OutrasRetencoes("0.00");
    v.BaseCalculo(amount);
    v.Aliquota("0.05");
    v.ValorLiquidoNfse(amount);
    v.DescontoIncondicionado("0.00");
    v.DescontoCondicionado("0.00");
    d.Servico().ItemListaServico("11.04");
    d.Servico().CodigoCnae(5211701);
    d.Servico().CodigoTributacaoMunicipio("110400100");
    d.Servico().Discriminacao("Carga, descarga e arrumação de bens, item " + std::to_string(i));
    d.Servico().CodigoMunicipio(4314902);
    d.ValorCredito("0.00");
    TXMLTcDadosPrestador p = d.PrestadorServico();
    p.IdentificacaoPrestador().Cnpj("26390085000317");
    p.IdentificacaoPrestador().InscricaoMunicipal("28770820");
    p.RazaoSocial("ENDOLOG LOGISTICA E ARMAZENS LTDA");
    p.NomeFantasia("ENDOLOG");
    fillAddress(p.Endereco(), i);
    p.Contato().Telefone("5133330000");
    p.Contato().Email("contato@example.com");
    TXMLTcDadosTomador t = d.TomadorServico();
    // The CNPJ is the decimal text of 33423401000000 + i, which has 14 digits for the counts used
    // here.
    t.IdentificacaoTomador().CpfCnpj().Cnpj(std::to_string(33423401000000 + i));
    t.IdentificacaoTomador().InscricaoMunicipal("00475076");
    t.RazaoSocial("Tomador " + std::to_string(i) + " & Cia");
    // i + 7 gives the taker a different address from the provider.
    fillAddress(t.Endereco(), i + 7);
    t.Contato().Telefone("2122422427");
    t.Contato().Email("tomador" + std::to_string(i) + "@example.com");
    d.IntermediarioServico().CpfCnpj().Cpf("12345678909");
    d.IntermediarioServico().InscricaoMunicipal("8041700010");
    d.OrgaoGerador().CodigoMunicipio(4314902);
    d.OrgaoGerador().Uf("RS");
    d.ConstrucaoCivil().CodigoObra("obra" + std::to_string(i % 50));
    d.ConstrucaoCivil().Art("art" + std::to_string(i % 70));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int generate(const std::string& path, int notes) {
    // Starts from a new document bound to the reply root; all notes are added under its ListaNfse.
    TXMLConsultarNfseResposta reply = bindRoot<TXMLConsultarNfseResposta>(MessageDocument::create());
    reply.document().setEncoding("UTF-8");
    TXMLListaNfse list = reply.ListaNfse();
    for (int i = 0; i < notes; ++i)
        fillNote(list.add(), i);
    // The file is written once, after all notes. Failures surface as exceptions caught in main.
    reply.document().save(path);
    return 0;
}

int read(const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    TXMLConsultarNfseResposta reply = OpenConsultarNfseResposta(path);
    // The open time covers loading and binding the whole file.
    double opened = secondsSince(start);
    // As the reader does: the count once, then every value afresh from the reply.
    const int count = reply.ListaNfse().count();
    size_t values = 0;
    size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        for (const notevalues::Value& value : notevalues::noteQuery()) {
            // Fetches CompNfse(i) anew for every value instead of keeping it. bytes totals the
            // lengths of the texts that were read.
            bytes += value.read(reply.ListaNfse().CompNfse(i)).size();
            ++values;
        }
    }
    double total = secondsSince(start);
    // The read time is the total elapsed time minus the open time.
    std::printf("notes %d, values %zu (%zu bytes), open %.3f s, read %.3f s\n", count, values, bytes, opened,
                total - opened);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Both modes need FILE, so "generate" alone prints the usage line and exits with 2. atoi
        // turns non-numeric NOTES into 0, which means no notes.
        std::string mode = argc > 2 ? argv[1] : "";
        if (mode == "generate") return generate(argv[2], argc > 3 ? std::atoi(argv[3]) : 10000);
        if (mode == "read") return read(argv[2]);
        std::fprintf(stderr, "usage: model_bench generate FILE [NOTES] | read FILE\n");
        return 2;
    } catch (const std::exception& e) {
        // Any std::exception from either mode is reported here, and the program exits with 1.
        std::fprintf(stderr, "model_bench: %s\n", e.what());
        return 1;
    }
}
