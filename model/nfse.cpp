/*
 * Defines the ABRASF message classes that nfse.h declares, and gives the root functions their
 * bodies. Each class declared in the header by NFSE_NODE_CLASS or NFSE_LIST_CLASS has one
 * definition line here, in the same order. The list classes repeat the header's three arguments:
 * list class, item element and item class. Every root function is a single forward to createRoot
 * or openFile with its own class as the template argument, so how a document is made or parsed is
 * decided there and not here.
 */
#include "model/nfse.h"

namespace nfse {

// The definition macros take the same arguments as the declaring ones. TXMLListaMensagemRetorno
// and TXMLListaMensagemRetornoLote both name MensagemRetorno as their item element and differ only
// in the item class they build. The list follows the header's order, so the two files can be
// compared line by line when a class is added.
NFSE_DEFINE_CLASS(TXMLTcCpfCnpj)
NFSE_DEFINE_CLASS(TXMLTcIdentificacaoPrestador)
NFSE_DEFINE_CLASS(TXMLTcIdentificacaoTomador)
NFSE_DEFINE_CLASS(TXMLTcIdentificacaoIntermediario)
NFSE_DEFINE_CLASS(TXMLTcEndereco)
NFSE_DEFINE_CLASS(TXMLTcContato)
NFSE_DEFINE_CLASS(TXMLTcIdentificacaoRps)
NFSE_DEFINE_CLASS(TXMLTcMensagemRetorno)
NFSE_DEFINE_LIST_CLASS(TXMLListaMensagemRetorno, MensagemRetorno, TXMLTcMensagemRetorno)
NFSE_DEFINE_CLASS(TXMLTcValores)
NFSE_DEFINE_CLASS(TXMLTcDadosServico)
NFSE_DEFINE_CLASS(TXMLTcDadosTomador)
NFSE_DEFINE_CLASS(TXMLTcDadosIntermediario)
NFSE_DEFINE_CLASS(TXMLTcDadosConstrucaoCivil)
NFSE_DEFINE_CLASS(TXMLTcInfRps)
NFSE_DEFINE_CLASS(TXMLTcRps)
NFSE_DEFINE_LIST_CLASS(TXMLListaRps, Rps, TXMLTcRps)
NFSE_DEFINE_CLASS(TXMLTcLoteRps)
NFSE_DEFINE_CLASS(TXMLEnviarLoteRpsEnvio)
NFSE_DEFINE_CLASS(TXMLEnviarLoteRpsResposta)
NFSE_DEFINE_CLASS(TXMLTcIdentificacaoOrgaoGerador)
NFSE_DEFINE_CLASS(TXMLTcDadosPrestador)
NFSE_DEFINE_CLASS(TXMLTcInfNfse)
NFSE_DEFINE_CLASS(TXMLTcNfse)
NFSE_DEFINE_CLASS(TXMLTcIdentificacaoNfse)
NFSE_DEFINE_CLASS(TXMLTcInfPedidoCancelamento)
NFSE_DEFINE_CLASS(TXMLTcPedidoCancelamento)
NFSE_DEFINE_CLASS(TXMLTcConfirmacaoCancelamento)
NFSE_DEFINE_CLASS(TXMLTcCancelamentoNfse)
NFSE_DEFINE_CLASS(TXMLTcInfSubstituicaoNfse)
NFSE_DEFINE_CLASS(TXMLTcSubstituicaoNfse)
NFSE_DEFINE_CLASS(TXMLTcCompNfse)
NFSE_DEFINE_LIST_CLASS(TXMLListaNfse, CompNfse, TXMLTcCompNfse)
NFSE_DEFINE_CLASS(TXMLPeriodoEmissao)
NFSE_DEFINE_CLASS(TXMLConsultarNfseEnvio)
NFSE_DEFINE_CLASS(TXMLConsultarNfseResposta)
NFSE_DEFINE_CLASS(TXMLConsultarLoteRpsEnvio)
NFSE_DEFINE_CLASS(TXMLTcMensagemRetornoLote)
NFSE_DEFINE_LIST_CLASS(TXMLListaMensagemRetornoLote, MensagemRetorno, TXMLTcMensagemRetornoLote)
NFSE_DEFINE_CLASS(TXMLConsultarLoteRpsResposta)
NFSE_DEFINE_CLASS(TXMLConsultarSituacaoLoteRpsEnvio)
NFSE_DEFINE_CLASS(TXMLConsultarSituacaoLoteRpsResposta)

TXMLEnviarLoteRpsEnvio CreateEnviarLoteRpsEnvio() {
    // Only the four request messages, the ...Envio classes, have a Create function. The replies
    // are only opened and are never composed by this unit.
    return createRoot<TXMLEnviarLoteRpsEnvio>();
}
TXMLEnviarLoteRpsEnvio OpenEnviarLoteRpsEnvio(const std::string& fileName) {
    return openFile<TXMLEnviarLoteRpsEnvio>(fileName);
}
// The file name is passed on unchanged. Any conversion of the path and any failure on a missing or
// malformed file come from openFile, not from this wrapper.
TXMLEnviarLoteRpsResposta OpenEnviarLoteRpsResposta(const std::string& fileName) {
    return openFile<TXMLEnviarLoteRpsResposta>(fileName);
}
TXMLConsultarNfseEnvio CreateConsultarNfseEnvio() {
    return createRoot<TXMLConsultarNfseEnvio>();
}
TXMLConsultarNfseEnvio OpenConsultarNfseEnvio(const std::string& fileName) {
    return openFile<TXMLConsultarNfseEnvio>(fileName);
}
TXMLConsultarNfseResposta OpenConsultarNfseResposta(const std::string& fileName) {
    return openFile<TXMLConsultarNfseResposta>(fileName);
}
TXMLConsultarLoteRpsEnvio CreateConsultarLoteRpsEnvio() {
    return createRoot<TXMLConsultarLoteRpsEnvio>();
}
TXMLConsultarLoteRpsEnvio OpenConsultarLoteRpsEnvio(const std::string& fileName) {
    return openFile<TXMLConsultarLoteRpsEnvio>(fileName);
}
TXMLConsultarLoteRpsResposta OpenConsultarLoteRpsResposta(const std::string& fileName) {
    return openFile<TXMLConsultarLoteRpsResposta>(fileName);
}
TXMLConsultarSituacaoLoteRpsEnvio CreateConsultarSituacaoLoteRpsEnvio() {
    return createRoot<TXMLConsultarSituacaoLoteRpsEnvio>();
}
TXMLConsultarSituacaoLoteRpsEnvio OpenConsultarSituacaoLoteRpsEnvio(const std::string& fileName) {
    return openFile<TXMLConsultarSituacaoLoteRpsEnvio>(fileName);
}
TXMLConsultarSituacaoLoteRpsResposta OpenConsultarSituacaoLoteRpsResposta(const std::string& fileName) {
    return openFile<TXMLConsultarSituacaoLoteRpsResposta>(fileName);
}

} // namespace nfse
