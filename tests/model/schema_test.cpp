// Compositions touching properties in table order are valid ABRASF messages: xmllint checks them
// against the schema in the shared folder.
#include "model/nfse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace nfse;

// Saves the document and validates it; returns xmllint's exit status and its output.
std::pair<int, std::string> validate(const IXMLNode& view, const std::string& name) {
    // The process id and the case name both go into the temporary file name, so parallel test runs
    // and the separate cases here write separate files.
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("nfse-model-schema-" + std::to_string(::getpid()) + "-" + name + ".xml");
    // The encoding is set before saving so the file is written as UTF-8 for xmllint.
    view.document().setEncoding("UTF-8");
    view.document().save(file.string());
    // --noout keeps xmllint from echoing the document, and --nonet stops it fetching anything over
    // the network. 2>&1 merges stderr, where xmllint reports the result, into the text that the
    // pipe captures.
    std::string command =
        "xmllint --noout --nonet --schema '" NFSE_SHARED_DIR "/abrasf/nfse.xsd' '" + file.string() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, "cannot run xmllint"};
    char buffer[4096];
    // fread returns 0 at end of stream, which ends the loop. Output longer than the buffer is
    // appended in 4096-byte pieces.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // pclose returns a wait status, not the exit code directly. It has to be decoded with the
    // macros below.
    int status = ::pclose(pipe);
    std::filesystem::remove(file);
    // The exit code is used only when xmllint exited normally. A run ended by a signal is reported
    // as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Fills every property of one RPS, in table order. number becomes both the Id suffix and
// IdentificacaoRps Numero, so number 2 gives Id "rps2" and Numero 2. Each RPS in a batch therefore
// gets its own Id.
void fillRps(const TXMLTcInfRps& inf, int number) {
    inf.Id("rps" + std::to_string(number));
    inf.IdentificacaoRps().Numero(static_cast<uint64_t>(number));
    inf.IdentificacaoRps().Serie("ABCDZ");
    inf.IdentificacaoRps().Tipo(1);
    inf.DataEmissao("2009-06-16T21:00:00");
    inf.NaturezaOperacao(1);
    inf.RegimeEspecialTributacao(6);
    inf.OptanteSimplesNacional(1);
    inf.IncentivadorCultural(2);
    inf.Status(1);
    inf.RpsSubstituido().Numero(200900000000001);
    inf.RpsSubstituido().Serie("ABCDZ");
    inf.RpsSubstituido().Tipo(1);
    TXMLTcValores valores = inf.Servico().Valores();
    valores.ValorServicos("1000.00");
    valores.ValorDeducoes("10.00");
    valores.ValorPis("10.00");
    valores.ValorCofins("10.00");
    valores.ValorInss("10.00");
    valores.ValorIr("10.00");
    valores.ValorCsll("10.00");
    valores.IssRetido(2);
    valores.ValorIss("49.00");
    valores.ValorIssRetido("0.00");
    valores.OutrasRetencoes("10.00");
    valores.BaseCalculo("980.00");
    valores.Aliquota("0.05");
    valores.ValorLiquidoNfse("871.00");
    valores.DescontoIncondicionado("10.00");
    valores.DescontoCondicionado("10.00");
    inf.Servico().ItemListaServico("11.01");
    inf.Servico().CodigoCnae(6201500);
    inf.Servico().CodigoTributacaoMunicipio("522310000");
    // The angle brackets, ampersand and accented letter must be escaped and encoded by save for
    // the schema check to pass.
    inf.Servico().Discriminacao("Consultoria <técnica> & suporte");
    inf.Servico().CodigoMunicipio(3106200);
    inf.Prestador().Cnpj("99999999000191");
    inf.Prestador().InscricaoMunicipal("1733160024");
    // CpfCnpj is a choice: the taker's holds a Cpf, the intermediary's a Cnpj.
    inf.Tomador().IdentificacaoTomador().CpfCnpj().Cpf("12345678909");
    inf.Tomador().IdentificacaoTomador().InscricaoMunicipal("1733160032");
    inf.Tomador().RazaoSocial("Tomador de Teste");
    TXMLTcEndereco endereco = inf.Tomador().Endereco();
    endereco.Endereco("Av. Afonso Pena");
    endereco.Numero("1212");
    endereco.Complemento("sala 3");
    endereco.Bairro("Centro");
    endereco.CodigoMunicipio(3106200);
    endereco.Uf("MG");
    endereco.Cep(30130003);
    inf.Tomador().Contato().Telefone("3132770000");
    inf.Tomador().Contato().Email("tomador@example.com");
    inf.IntermediarioServico().IdentificacaoIntermediario().CpfCnpj().Cnpj("11222333000181");
    inf.IntermediarioServico().IdentificacaoIntermediario().InscricaoMunicipal("8041700010");
    inf.IntermediarioServico().RazaoSocial("Intermediario de Teste");
    inf.ConstrucaoCivil().CodigoObra("1234");
    inf.ConstrucaoCivil().Art("5678");
}

TEST(ModelSchema, EveryPropertyOfTheSubmissionInTableOrderIsValid) {
    TXMLEnviarLoteRpsEnvio envio = CreateEnviarLoteRpsEnvio();
    TXMLTcLoteRps lote = envio.LoteRps();
    lote.Id("lote1");
    lote.versao("1.00");
    lote.NumeroLote(200900000000001);
    lote.Cnpj("99999999000191");
    lote.InscricaoMunicipal("1733160024");
    // QuantidadeRps is set to 2 to match the two add() calls below.
    lote.QuantidadeRps(2);
    // Each add() appends a new Rps, and its InfRps is filled in place.
    fillRps(lote.ListaRps().add().InfRps(), 1);
    fillRps(lote.ListaRps().add().InfRps(), 2);
    auto [status, output] = validate(envio, "EnviarLoteRpsEnvio");
    EXPECT_EQ(status, 0) << output;
    // On success xmllint prints a line containing "validates". The test checks for that text as
    // well as exit status 0.
    EXPECT_NE(output.find("validates"), std::string::npos) << output;
}

TEST(ModelSchema, EachQueryIsValid) {
    // Each case pairs a name for failure messages with a lambda that builds one query and returns
    // validate's result.
    struct Case {
        const char* name;
        std::function<std::pair<int, std::string>()> compose;
    } cases[] = {
        {"ConsultarNfseEnvio",
         [] {
             TXMLConsultarNfseEnvio envio = CreateConsultarNfseEnvio();
             envio.Prestador().Cnpj("99999999000191");
             envio.Prestador().InscricaoMunicipal("1733160024");
             envio.NumeroNfse(200900000000428);
             envio.PeriodoEmissao().DataInicial("2009-06-01");
             envio.PeriodoEmissao().DataFinal("2009-06-30");
             envio.Tomador().CpfCnpj().Cnpj("99999999000191");
             envio.Tomador().InscricaoMunicipal("1733160032");
             envio.IntermediarioServico().CpfCnpj().Cpf("12345678909");
             envio.IntermediarioServico().InscricaoMunicipal("8041700010");
             return validate(envio, "ConsultarNfseEnvio");
         }},
        {"ConsultarLoteRpsEnvio",
         [] {
             TXMLConsultarLoteRpsEnvio envio = CreateConsultarLoteRpsEnvio();
             envio.Prestador().Cnpj("99999999000191");
             envio.Prestador().InscricaoMunicipal("1733160024");
             envio.Protocolo("Ak0591217L2009q000000006");
             return validate(envio, "ConsultarLoteRpsEnvio");
         }},
        {"ConsultarSituacaoLoteRpsEnvio",
         [] {
             TXMLConsultarSituacaoLoteRpsEnvio envio = CreateConsultarSituacaoLoteRpsEnvio();
             envio.Prestador().Cnpj("99999999000191");
             envio.Prestador().InscricaoMunicipal("1733160024");
             envio.Protocolo("Ak0591217L2009q000000006");
             return validate(envio, "ConsultarSituacaoLoteRpsEnvio");
         }},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags any failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        auto [status, output] = c.compose();
        EXPECT_EQ(status, 0) << output;
    }
}

// The oracle can say no: touching the same properties out of order gives an invalid query.
TEST(ModelSchema, TouchingOutOfOrderIsInvalid) {
    TXMLConsultarLoteRpsEnvio envio = CreateConsultarLoteRpsEnvio();
    // The test relies on elements being placed in the order these calls touch them. With Protocolo
    // written first, Prestador then follows it.
    envio.Protocolo("Ak0591217L2009q000000006");
    envio.Prestador().Cnpj("99999999000191");
    auto [status, output] = validate(envio, "ConsultarLoteRpsEnvio-out-of-order");
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("Prestador"), std::string::npos) << output;
}

} // namespace
