// The real messages in the shared samples folder open through their root functions and yield
// their values through the model, the way the reply readers list them.
#include "model/nfse.h"
#include "note_values.h"
#include "platform/xml/parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace nfse;

// NFSE_SHARED_DIR must expand to a string literal, because it is joined to "/abrasf/samples/" by
// adjacent-literal concatenation. The resulting const char* then becomes a std::string through +
// name.
std::string sample(const std::string& name) {
    return NFSE_SHARED_DIR "/abrasf/samples/" + name;
}

// One entry per listed value; "!" where the model fails with a conversion error (an integer
// member the note leaves out), which ends a reader's listing there.
std::vector<std::string> listing(const std::vector<notevalues::Value>& values, const TXMLTcCompNfse& note) {
    // Builds one output string per value, in the order of the reader's list. The expected tables
    // below are positional, so index i of the result must always match entry i of the list.
    std::vector<std::string> out;
    for (const notevalues::Value& v : values) {
        // Only ConversionError is turned into "!". Any other exception leaves the loop and fails
        // the test. This lets a missing integer member record its slot and carry on, instead of
        // ending the listing the way a reader would.
        try {
            out.push_back(v.read(note));
        } catch (const ConversionError&) {
            out.push_back("!");
        }
    }
    return out;
}

// The note of samples 05 and 07 (the same note), as the batch query's reader lists it.
const std::vector<std::string> kBhNoteBatchListing = {
    "999999990001911733160024200900000000428",
    "200900000000428",
    "f9989",
    "2009-09-28T09:36:40",
    "1",
    "ABYDZ",
    "1",
    "2009-06-16",
    "1",
    "6",
    "1",
    "2",
    "2009-06-16T21:00:00",
    "!", // NfseSubstituida: absent
    "NFS-e gerada em ambiente de teste. N?O TEM\n\t\t\t\t\t\tVALOR JUR?DICO NEM FISCAL.",
    "1000.00",
    "10.00",
    "10.00",
    "10.00",
    "10.00",
    "10.00",
    "10.00",
    "1",
    "49.00",
    "49.00",
    "10.00",
    "980.00",
    "5",
    "871.00",
    "10.00",
    "10.00",
    "11.01",
    "!" /* CodigoCnae: absent */,
    "522310000\n\t\t\t\t\t\t",
    "Teste.",
    "3106200",
    "", // ValorCredito
    "99999999000191",
    "1733160024",
    "INSCRICAO DE TESTE SIATU - D'AGUA -\n\t\t\t\t\t\t\tPAULINO'S",
    "SIATU - TESTE DE NOME FAN",
    "DA BAHIA",
    "200",
    "G 1,5 ANDAR 14",
    "CENTRO",
    "3106200",
    "MG",
    "30160010",
    "3131331232",
    "zxc123@hotmail.com",
    "",
    "99999999000191",
    "1733160032",
    "INSCRICAO DE TESTE SIATU - D'AGUA -PAULINO'S\n\t\t\t\t\t\t",
    "DA BAHIA",
    "200",
    "ANDAR 14",
    "CENTRO",
    "!" /* taker's CodigoMunicipio: absent */,
    "",
    "30160010",
    "",
    "",
    "",
    "99999999000191",
    "8041700010", // the intermediary, in the form ABRASF wrote it
    "3106200",
    "MG",
    "1234",
    "1234",
    // No cancellation or substitution block.
    "",
    "",
    "!",
    "",
    "",
    "!",
    "",
    "",
    "!",
};

// Turns the batch listing into the note query's listing. resize(70) drops the last nine entries
// (indices 70 to 78, the cancellation and substitution values). Erasing index 52 then removes the
// taker's registration. That gives 79 → 70 → 69, which is the noteQuery size checked below.
std::vector<std::string> withoutBatchLines(std::vector<std::string> lines) {
    // Must happen before the erase. Otherwise index 52 would still be right, but the trailing nine
    // values would have to be counted from 79 instead of 70.
    lines.resize(70);
    lines.erase(lines.begin() + 52); // the taker's registration
    return lines;
}

// Pins the two list sizes that withoutBatchLines and kBhNoteBatchListing depend on. If a reader's
// list grows, these fail before the listing comparisons give a less clear mismatch.
TEST(ModelSamples, ReaderListsHaveTheirLengths) {
    EXPECT_EQ(notevalues::noteQuery().size(), 69u);
    EXPECT_EQ(notevalues::batchQuery().size(), 79u);
}

TEST(ModelSamples, ReceiptAndErrorRepliesOfTheSubmission) {
    TXMLEnviarLoteRpsResposta receipt =
        OpenEnviarLoteRpsResposta(sample("02_bh-example_EnviarLoteRpsResposta_protocolo.xml"));
    EXPECT_EQ(receipt.NumeroLote(), 1u);
    EXPECT_EQ(receipt.DataRecebimento(), "2009-09-25T12:57:07");
    EXPECT_EQ(receipt.Protocolo(), "Ak0591217L2009q000000006");
    // An empty ListaMensagemRetorno reads as count 0, not as an error.
    EXPECT_EQ(receipt.ListaMensagemRetorno().count(), 0);

    TXMLEnviarLoteRpsResposta error =
        OpenEnviarLoteRpsResposta(sample("03_bh-example_EnviarLoteRpsResposta_ListaMensagemRetorno-E69.xml"));
    ASSERT_EQ(error.ListaMensagemRetorno().count(), 1);
    EXPECT_EQ(error.ListaMensagemRetorno().MensagemRetorno(0).Codigo(), "E69");
    EXPECT_EQ(error.ListaMensagemRetorno().MensagemRetorno(0).Mensagem(), "Quantidade de RPS incorreta");
    EXPECT_EQ(error.ListaMensagemRetorno().MensagemRetorno(0).Correcao(), "");
    // The error reply has no NumeroLote. The integer accessor is expected to throw rather than
    // return a default such as 0.
    EXPECT_THROW(error.NumeroLote(), ConversionError);
}

// The service's SOAP reply carries the message escaped in outputXML.
TEST(ModelSamples, TheMessageInsideASoapReplyOpens) {
    // The escaped message is read as the text value of a node three element levels below the SOAP
    // root. Each firstChildElement step assumes the element wanted is the first child at that
    // level.
    auto soap = xml::parseFile(sample("11_bh_RecepcionarLoteRpsResponse_soap-outputXML_E69.xml"));
    xml::Node output = soap->root().firstChildElement().firstChildElement().firstChildElement();
    ASSERT_EQ(output.qualifiedName(), "outputXML");
    // value() yields the unescaped text, which openBytes parses as a separate document of the
    // reply's type.
    TXMLEnviarLoteRpsResposta reply = openBytes<TXMLEnviarLoteRpsResposta>(output.value());
    ASSERT_EQ(reply.ListaMensagemRetorno().count(), 1);
    EXPECT_EQ(reply.ListaMensagemRetorno().MensagemRetorno(0).Codigo(), "E69");
    EXPECT_EQ(reply.ListaMensagemRetorno().MensagemRetorno(0).Mensagem(),
              "O documento XML do cabeçalho de dados esta fora do padrao especificado.");
}

TEST(ModelSamples, BatchStatus) {
    TXMLConsultarSituacaoLoteRpsResposta reply = OpenConsultarSituacaoLoteRpsResposta(
        sample("04_bh-example_ConsultarSituacaoLoteRpsResposta_situacao-2.xml"));
    EXPECT_EQ(reply.NumeroLote(), 1u);
    // Situacao is read as an integer, so the sample's status compares against 2, not "2".
    EXPECT_EQ(reply.Situacao(), 2);
    EXPECT_EQ(reply.ListaMensagemRetorno().count(), 0);
}

TEST(ModelSamples, NotesOfTheBatchAndNoteQueries) {
    TXMLConsultarLoteRpsResposta batch =
        OpenConsultarLoteRpsResposta(sample("05_bh-example_ConsultarLoteRpsResposta_ListaNfse.xml"));
    ASSERT_EQ(batch.ListaNfse().count(), 1);
    // The sample holds a single note, at index 0. Its full batch-query listing must match
    // kBhNoteBatchListing entry by entry, including the "!" slots.
    EXPECT_EQ(listing(notevalues::batchQuery(), batch.ListaNfse().CompNfse(0)), kBhNoteBatchListing);
    EXPECT_EQ(batch.ListaMensagemRetorno().count(), 0);
    EXPECT_EQ(batch.ListaMensagemRetornoLote().count(), 0);
    EXPECT_EQ(batch.ListaNfse().CompNfse(0).Nfse().versao(), "1.00");

    TXMLConsultarNfseResposta notes =
        OpenConsultarNfseResposta(sample("07_bh-example_ConsultarNfseResposta_ListaNfse.xml"));
    ASSERT_EQ(notes.ListaNfse().count(), 1);
    // The note query's reader lists the same note without the batch-only lines. So the same table,
    // trimmed by withoutBatchLines, serves both samples.
    EXPECT_EQ(listing(notevalues::noteQuery(), notes.ListaNfse().CompNfse(0)),
              withoutBatchLines(kBhNoteBatchListing));
    EXPECT_EQ(notes.ListaMensagemRetorno().count(), 0);
}

TEST(ModelSamples, MessagesAboutRpsOfABatch) {
    TXMLConsultarLoteRpsResposta reply = OpenConsultarLoteRpsResposta(
        sample("06_bh-example_ConsultarLoteRpsResposta_ListaMensagemRetornoLote-E10.xml"));
    EXPECT_EQ(reply.ListaNfse().count(), 0);
    ASSERT_EQ(reply.ListaMensagemRetornoLote().count(), 1);
    // A batch message also identifies the RPS it concerns, so Numero, Serie and Tipo are read from
    // it along with the code and text.
    TXMLTcMensagemRetornoLote item = reply.ListaMensagemRetornoLote().MensagemRetorno(0);
    EXPECT_EQ(item.IdentificacaoRps().Numero(), 2u);
    EXPECT_EQ(item.IdentificacaoRps().Serie(), "ABCDZ");
    EXPECT_EQ(item.IdentificacaoRps().Tipo(), 1);
    EXPECT_EQ(item.Codigo(), "E10");
    EXPECT_EQ(item.Mensagem(), "RPS já informado.");
}

TEST(ModelSamples, SignedPortoAlegreNote) {
    TXMLConsultarLoteRpsResposta reply =
        OpenConsultarLoteRpsResposta(sample("10_poa-homolog_ConsultarLoteRpsResposta_signed-verifies.xml"));
    ASSERT_EQ(reply.ListaNfse().count(), 1);
    // Only some values are checked, by their label rather than by position. The rest of the
    // listing is produced but not compared.
    std::vector<std::string> lines = listing(notevalues::batchQuery(), reply.ListaNfse().CompNfse(0));
    std::map<std::string, std::string> expected = {
        {"Id", "nfse"},
        {"Numero", "201900000000100"},
        {"CodigoVerificacao", "2961ab69"},
        {"IdentificacaoRps Numero", "1562261645075"},
        {"RegimeEspecialTributacao", "!"},
        {"OptanteSimplesNacional", "2"},
        {"OutrasInformacoes", "NFS-e gerada em ambiente de teste. NÃO TEM VALOR JURÍDICO NEM FISCAL."},
        {"ValorServicos", "105.00"},
        {"ValorDeducoes", ""},
        {"IssRetido", "2"},
        {"Aliquota", "0.05"},
        {"Discriminacao", "Carga, descarga e arrumação de bens de qualquer espécie"},
        {"Prestador RazaoSocial", "ENDOLOG LOGISTICA E ARMAZENS LTDA"},
        {"Prestador Endereco", "AV  FRANCISCO SILVEIRA BITENCOURT"},
        {"Prestador Complemento", "Pavilhão 26"},
        {"Prestador Cep", "91150010"},
        {"Tomador Cnpj", "33423401000103"},
        {"Tomador InscricaoMunicipal", "00475076"},
        {"Tomador CodigoMunicipio", "3304557"},
        {"Tomador Email", "robertamartins@mtravel.com.br"},
        {"OrgaoGerador CodigoMunicipio", "4314902"},
        {"OrgaoGerador Uf", "RS"},
        {"CodigoObra", ""},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        // Looks up the label of the reader's i-th value. Unlabelled or unlisted values are
        // skipped.
        auto it = expected.find(notevalues::batchQuery()[i].what);
        if (it == expected.end()) continue;
        EXPECT_EQ(lines[i], it->second) << it->first;
        // Erasing after the first match means a label that occurs twice in batchQuery is checked
        // only at its first position.
        expected.erase(it);
    }
    // Every expected label must have been found in batchQuery. A misspelled key therefore fails
    // here instead of being silently skipped.
    EXPECT_TRUE(expected.empty());
}

// The cancellation reply is not a root of the model, but its block has the type of the
// cancellation block of a composite note (with Belo Horizonte's lowercase id).
TEST(ModelSamples, CancellationBlockOfTheCancellationReply) {
    // The reply is parsed as a generic MessageDocument because there is no Open function for it.
    DocumentRef document =
        MessageDocument::parseFile(sample("09_bh-example_CancelarNfseResposta_NfseCancelamento.xml"));
    xml::Node block = document->xml().root().firstChildElement().firstChildElement();
    ASSERT_EQ(block.qualifiedName(), "NfseCancelamento");
    // The view is built directly from the document and the element, two levels below the root.
    // Reads then go through the same accessors as a composite note's cancellation block.
    TXMLTcCancelamentoNfse cancelamento(document, block);
    EXPECT_EQ(cancelamento.versao(), "1.00");
    TXMLTcConfirmacaoCancelamento confirmacao = cancelamento.Confirmacao();
    EXPECT_EQ(confirmacao.Id(), "cancelamento_999999990001911733160024200900000000428");
    TXMLTcInfPedidoCancelamento pedido = confirmacao.Pedido().InfPedidoCancelamento();
    EXPECT_EQ(pedido.Id(), "pedidoCancelamento_999999990001911733160024200900000000001");
    EXPECT_EQ(pedido.IdentificacaoNfse().Numero(), 200900000000428u);
    EXPECT_EQ(pedido.IdentificacaoNfse().Cnpj(), "99999999000191");
    EXPECT_EQ(pedido.IdentificacaoNfse().InscricaoMunicipal(), "1733160024");
    EXPECT_EQ(pedido.IdentificacaoNfse().CodigoMunicipio(), 3106200);
    EXPECT_EQ(pedido.CodigoCancelamento(), "2");
    // Only the first four characters of DataHora are compared.
    EXPECT_EQ(confirmacao.DataHora().substr(0, 4), "2009");
}

TEST(ModelSamples, SubmissionsOpenIntoTheirFields) {
    TXMLEnviarLoteRpsEnvio bh =
        OpenEnviarLoteRpsEnvio(sample("01_bh-example_EnviarLoteRpsEnvio_lote-and-2-rps-signed.xml"));
    EXPECT_EQ(bh.LoteRps().Id(), "lote");
    EXPECT_EQ(bh.LoteRps().versao(), "1.00");
    EXPECT_EQ(bh.LoteRps().QuantidadeRps(), 2);
    ASSERT_EQ(bh.LoteRps().ListaRps().count(), 2);
    // Rps(1) is the second RPS of the two in the sample.
    TXMLTcInfRps second = bh.LoteRps().ListaRps().Rps(1).InfRps();
    EXPECT_EQ(second.Id(), "rps:2ABCDZ");
    EXPECT_EQ(second.IdentificacaoRps().Numero(), 2u);
    EXPECT_EQ(second.Tomador().Endereco().Cep(), 30160010);
    // An absent intermediary reads as an empty Cnpj, not as an error.
    EXPECT_EQ(second.IntermediarioServico().IdentificacaoIntermediario().CpfCnpj().Cnpj(), "");

    TXMLEnviarLoteRpsEnvio compact = OpenEnviarLoteRpsEnvio(
        sample("12_real-2025_EnviarLoteRpsEnvio_rps-signed_compact_digest-mismatch.xml"));
    EXPECT_EQ(compact.LoteRps().Cnpj(), "05065736000161");
    EXPECT_EQ(compact.LoteRps().InscricaoMunicipal(), "01733890014");
    EXPECT_EQ(compact.LoteRps().ListaRps().Rps(0).InfRps().Id(), "rps:1");
    EXPECT_EQ(compact.LoteRps().ListaRps().Rps(0).InfRps().IdentificacaoRps().Serie(), "NFS1");
    // The declared encoding is kept on the opened document.
    EXPECT_EQ(compact.document().encoding(), "UTF-8");
}

} // namespace
