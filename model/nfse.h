// The ABRASF message model (unit nfse): one class per complex type, one accessor pair per row.
//
// Each class is its table of rows, in the schema's sequence order: P(kind, Name) reads as Name()
// and writes as Name(value); P(Node, Name, Class) reads the child as Name() through Class. List
// classes have count, the indexed read named after the item, add, insert, deleteItem, remove and
// clear. Attributes first, then elements, as in the schema. The dsig:Signature places are left
// out: the model declares no prefix for them, and signatures are the signing library's work.
#pragma once

#include "model/node.h"

#include <cstdint>
#include <string>

namespace nfse {

// The rows read as tables.
// clang-format off

// ---------------------------------------------------------------------------------------------
// Common types

#define NFSE_ROWS_TXMLTcCpfCnpj(P) \
    P(Text, Cpf)                   \
    P(Text, Cnpj)
// Each node class in this file is an NFSE_ROWS_ macro carrying the class's own name, followed by
// NFSE_NODE_CLASS; a list is a single NFSE_LIST_CLASS line. Cpf and Cnpj are Text rows, so a CNPJ
// written as 01234567000189 keeps its leading zero, whereas an Int32 row such as Cep does not.
// This class is the CpfCnpj child of both TXMLTcIdentificacaoTomador and
// TXMLTcIdentificacaoIntermediario. Each Node row in the file names a class declared above it.
NFSE_NODE_CLASS(TXMLTcCpfCnpj)

#define NFSE_ROWS_TXMLTcIdentificacaoPrestador(P) \
    P(Text, Cnpj)                                 \
    P(Text, InscricaoMunicipal)
NFSE_NODE_CLASS(TXMLTcIdentificacaoPrestador)

#define NFSE_ROWS_TXMLTcIdentificacaoTomador(P) \
    P(Node, CpfCnpj, TXMLTcCpfCnpj)             \
    P(Text, InscricaoMunicipal)
NFSE_NODE_CLASS(TXMLTcIdentificacaoTomador)

#define NFSE_ROWS_TXMLTcIdentificacaoIntermediario(P) \
    P(Node, CpfCnpj, TXMLTcCpfCnpj)                   \
    P(Text, InscricaoMunicipal)
NFSE_NODE_CLASS(TXMLTcIdentificacaoIntermediario)

// Cep is a number, as in the schema: a postal code loses its leading zeros.
#define NFSE_ROWS_TXMLTcEndereco(P) \
    P(Text, Endereco)               \
    P(Text, Numero)                 \
    P(Text, Complemento)            \
    P(Text, Bairro)                 \
    P(Int32, CodigoMunicipio)       \
    P(Text, Uf)                     \
    P(Int32, Cep)
NFSE_NODE_CLASS(TXMLTcEndereco)

#define NFSE_ROWS_TXMLTcContato(P) \
    P(Text, Telefone)              \
    P(Text, Email)
NFSE_NODE_CLASS(TXMLTcContato)

#define NFSE_ROWS_TXMLTcIdentificacaoRps(P) \
    P(UInt64, Numero)                       \
    P(Text, Serie)                          \
    P(Int8, Tipo)
NFSE_NODE_CLASS(TXMLTcIdentificacaoRps)

#define NFSE_ROWS_TXMLTcMensagemRetorno(P) \
    P(Text, Codigo)                        \
    P(Text, Mensagem)                      \
    P(Text, Correcao)
NFSE_NODE_CLASS(TXMLTcMensagemRetorno)

NFSE_LIST_CLASS(TXMLListaMensagemRetorno, MensagemRetorno, TXMLTcMensagemRetorno)

// ---------------------------------------------------------------------------------------------
// RPS batch submission and its reply

// Amounts and the rate are text, kept exactly as given.
#define NFSE_ROWS_TXMLTcValores(P) \
    P(Text, ValorServicos)         \
    P(Text, ValorDeducoes)         \
    P(Text, ValorPis)              \
    P(Text, ValorCofins)           \
    P(Text, ValorInss)             \
    P(Text, ValorIr)               \
    P(Text, ValorCsll)             \
    P(Int8, IssRetido)             \
    P(Text, ValorIss)              \
    P(Text, ValorIssRetido)        \
    P(Text, OutrasRetencoes)       \
    P(Text, BaseCalculo)           \
    P(Text, Aliquota)              \
    P(Text, ValorLiquidoNfse)      \
    P(Text, DescontoIncondicionado) \
    P(Text, DescontoCondicionado)
NFSE_NODE_CLASS(TXMLTcValores)

#define NFSE_ROWS_TXMLTcDadosServico(P) \
    P(Node, Valores, TXMLTcValores)     \
    P(Text, ItemListaServico)           \
    P(Int32, CodigoCnae)                \
    P(Text, CodigoTributacaoMunicipio)  \
    P(Text, Discriminacao)              \
    P(Int32, CodigoMunicipio)
NFSE_NODE_CLASS(TXMLTcDadosServico)

#define NFSE_ROWS_TXMLTcDadosTomador(P)                           \
    P(Node, IdentificacaoTomador, TXMLTcIdentificacaoTomador)     \
    P(Text, RazaoSocial)                                          \
    P(Node, Endereco, TXMLTcEndereco)                             \
    P(Node, Contato, TXMLTcContato)
NFSE_NODE_CLASS(TXMLTcDadosTomador)

#define NFSE_ROWS_TXMLTcDadosIntermediario(P)                             \
    P(Node, IdentificacaoIntermediario, TXMLTcIdentificacaoIntermediario) \
    P(Text, RazaoSocial)
NFSE_NODE_CLASS(TXMLTcDadosIntermediario)

#define NFSE_ROWS_TXMLTcDadosConstrucaoCivil(P) \
    P(Text, CodigoObra)                         \
    P(Text, Art)
NFSE_NODE_CLASS(TXMLTcDadosConstrucaoCivil)

#define NFSE_ROWS_TXMLTcInfRps(P)                               \
    P(Attr, Id)                                                 \
    P(Node, IdentificacaoRps, TXMLTcIdentificacaoRps)           \
    P(Text, DataEmissao)                                        \
    P(Int32, NaturezaOperacao)                                  \
    P(Int32, RegimeEspecialTributacao)                          \
    P(Int32, OptanteSimplesNacional)                            \
    P(Int32, IncentivadorCultural)                              \
    P(Int32, Status)                                            \
    P(Node, RpsSubstituido, TXMLTcIdentificacaoRps)             \
    P(Node, Servico, TXMLTcDadosServico)                        \
    P(Node, Prestador, TXMLTcIdentificacaoPrestador)            \
    P(Node, Tomador, TXMLTcDadosTomador)                        \
    P(Node, IntermediarioServico, TXMLTcDadosIntermediario)     \
    P(Node, ConstrucaoCivil, TXMLTcDadosConstrucaoCivil)
NFSE_NODE_CLASS(TXMLTcInfRps)

#define NFSE_ROWS_TXMLTcRps(P) \
    P(Node, InfRps, TXMLTcInfRps)
NFSE_NODE_CLASS(TXMLTcRps)

NFSE_LIST_CLASS(TXMLListaRps, Rps, TXMLTcRps)

// QuantidadeRps is what the composer says, not derived from the list.
#define NFSE_ROWS_TXMLTcLoteRps(P) \
    P(Attr, Id)                    \
    P(Attr, versao)                \
    P(UInt64, NumeroLote)          \
    P(Text, Cnpj)                  \
    P(Text, InscricaoMunicipal)    \
    P(Int32, QuantidadeRps)        \
    P(Node, ListaRps, TXMLListaRps)
NFSE_NODE_CLASS(TXMLTcLoteRps)

#define NFSE_ROWS_TXMLEnviarLoteRpsEnvio(P) \
    P(Node, LoteRps, TXMLTcLoteRps)
NFSE_NODE_CLASS(TXMLEnviarLoteRpsEnvio)

// The receipt and the error list side by side; none is required.
#define NFSE_ROWS_TXMLEnviarLoteRpsResposta(P)                  \
    P(UInt64, NumeroLote)                                       \
    P(Text, DataRecebimento)                                    \
    P(Text, Protocolo)                                          \
    P(Node, ListaMensagemRetorno, TXMLListaMensagemRetorno)
NFSE_NODE_CLASS(TXMLEnviarLoteRpsResposta)

// ---------------------------------------------------------------------------------------------
// Composite notes (ListaNfse of the query replies), with the schema's element names. Where
// Belo Horizonte's files differ from the schema, reading also accepts their spelling.

#define NFSE_ROWS_TXMLTcIdentificacaoOrgaoGerador(P) \
    P(Int32, CodigoMunicipio)                        \
    P(Text, Uf)
NFSE_NODE_CLASS(TXMLTcIdentificacaoOrgaoGerador)

#define NFSE_ROWS_TXMLTcDadosPrestador(P)                           \
    P(Node, IdentificacaoPrestador, TXMLTcIdentificacaoPrestador)   \
    P(Text, RazaoSocial)                                            \
    P(Text, NomeFantasia)                                           \
    P(Node, Endereco, TXMLTcEndereco)                               \
    P(Node, Contato, TXMLTcContato)
NFSE_NODE_CLASS(TXMLTcDadosPrestador)

// Flags and codes are signed bytes here, while the RPS declares the same four as int32.
#define NFSE_ROWS_TXMLTcInfNfse(P)                                                 \
    P(Attr, Id)                                                                    \
    P(UInt64, Numero)                                                              \
    P(Text, CodigoVerificacao)                                                     \
    P(Text, DataEmissao)                                                           \
    P(Node, IdentificacaoRps, TXMLTcIdentificacaoRps)                              \
    P(Text, DataEmissaoRps)                                                        \
    P(Int8, NaturezaOperacao)                                                      \
    P(Int8, RegimeEspecialTributacao)                                              \
    P(Int8, OptanteSimplesNacional)                                                \
    P(Int8, IncentivadorCultural)                                                  \
    P(Text, Competencia)                                                           \
    P(UInt64, NfseSubstituida)                                                     \
    P(Text, OutrasInformacoes)                                                     \
    P(Node, Servico, TXMLTcDadosServico)                                           \
    P(Text, ValorCredito)                                                          \
    P(Node, PrestadorServico, TXMLTcDadosPrestador)                                \
    P(Node, TomadorServico, TXMLTcDadosTomador)                                    \
    P(Node, IntermediarioServico, TXMLTcIdentificacaoIntermediario)                \
    P(Node, OrgaoGerador, TXMLTcIdentificacaoOrgaoGerador)                         \
    P(Node, ConstrucaoCivil, TXMLTcDadosConstrucaoCivil, "ContrucaoCivil")
NFSE_NODE_CLASS(TXMLTcInfNfse)

#define NFSE_ROWS_TXMLTcNfse(P) \
    P(Attr, versao)             \
    P(Node, InfNfse, TXMLTcInfNfse)
NFSE_NODE_CLASS(TXMLTcNfse)

#define NFSE_ROWS_TXMLTcIdentificacaoNfse(P) \
    P(UInt64, Numero)                        \
    P(Text, Cnpj)                            \
    P(Text, InscricaoMunicipal)              \
    P(Int32, CodigoMunicipio)
NFSE_NODE_CLASS(TXMLTcIdentificacaoNfse)

#define NFSE_ROWS_TXMLTcInfPedidoCancelamento(P)             \
    P(Attr, Id, "id")                                        \
    P(Node, IdentificacaoNfse, TXMLTcIdentificacaoNfse)      \
    P(Text, CodigoCancelamento)
NFSE_NODE_CLASS(TXMLTcInfPedidoCancelamento)

#define NFSE_ROWS_TXMLTcPedidoCancelamento(P) \
    P(Node, InfPedidoCancelamento, TXMLTcInfPedidoCancelamento)
NFSE_NODE_CLASS(TXMLTcPedidoCancelamento)

#define NFSE_ROWS_TXMLTcConfirmacaoCancelamento(P) \
    P(Attr, Id)                                    \
    P(Node, Pedido, TXMLTcPedidoCancelamento)      \
    P(Text, DataHora, "DataHoraCancelamento")
NFSE_NODE_CLASS(TXMLTcConfirmacaoCancelamento)

#define NFSE_ROWS_TXMLTcCancelamentoNfse(P) \
    P(Attr, versao)                         \
    P(Node, Confirmacao, TXMLTcConfirmacaoCancelamento)
NFSE_NODE_CLASS(TXMLTcCancelamentoNfse)

#define NFSE_ROWS_TXMLTcInfSubstituicaoNfse(P) \
    P(Attr, Id)                                \
    P(UInt64, NfseSubstituidora)
NFSE_NODE_CLASS(TXMLTcInfSubstituicaoNfse)

#define NFSE_ROWS_TXMLTcSubstituicaoNfse(P) \
    P(Attr, versao)                         \
    P(Node, SubstituicaoNfse, TXMLTcInfSubstituicaoNfse)
NFSE_NODE_CLASS(TXMLTcSubstituicaoNfse)

#define NFSE_ROWS_TXMLTcCompNfse(P)                      \
    P(Node, Nfse, TXMLTcNfse)                            \
    P(Node, NfseCancelamento, TXMLTcCancelamentoNfse)    \
    P(Node, NfseSubstituicao, TXMLTcSubstituicaoNfse)
NFSE_NODE_CLASS(TXMLTcCompNfse)

NFSE_LIST_CLASS(TXMLListaNfse, CompNfse, TXMLTcCompNfse)
using IXMLListaNfse = TXMLListaNfse;

// ---------------------------------------------------------------------------------------------
// Queries and their replies

#define NFSE_ROWS_TXMLPeriodoEmissao(P) \
    P(Text, DataInicial)                \
    P(Text, DataFinal)
// Both dates are Text rows, so the model holds whatever date form the composer writes into them.
// TXMLConsultarNfseEnvio is the only class that uses this one, as its PeriodoEmissao child, and it
// is declared just below. The alias on the next line, like IXMLListaNfse, names the same type, so
// code written against either name works with the same objects.
NFSE_NODE_CLASS(TXMLPeriodoEmissao)
using IXMLPeriodoEmissao = TXMLPeriodoEmissao;

// Tomador and IntermediarioServico hold identifications only in this query.
#define NFSE_ROWS_TXMLConsultarNfseEnvio(P)                                  \
    P(Node, Prestador, TXMLTcIdentificacaoPrestador)                         \
    P(UInt64, NumeroNfse)                                                    \
    P(Node, PeriodoEmissao, TXMLPeriodoEmissao)                              \
    P(Node, Tomador, TXMLTcIdentificacaoTomador)                             \
    P(Node, IntermediarioServico, TXMLTcIdentificacaoIntermediario)
// Tomador here reads through TXMLTcIdentificacaoTomador, while Tomador in TXMLTcInfRps reads
// through TXMLTcDadosTomador. The same accessor name therefore returns different classes in a
// query and in an RPS, and code that copies a tomador from one to the other must go down to
// IdentificacaoTomador. NumeroNfse is UInt64, the same kind as Numero in TXMLTcInfNfse and
// TXMLTcIdentificacaoNfse.
NFSE_NODE_CLASS(TXMLConsultarNfseEnvio)

#define NFSE_ROWS_TXMLConsultarNfseResposta(P)                  \
    P(Node, ListaNfse, TXMLListaNfse)                           \
    P(Node, ListaMensagemRetorno, TXMLListaMensagemRetorno)
NFSE_NODE_CLASS(TXMLConsultarNfseResposta)

#define NFSE_ROWS_TXMLConsultarLoteRpsEnvio(P)           \
    P(Node, Prestador, TXMLTcIdentificacaoPrestador)     \
    P(Text, Protocolo)
NFSE_NODE_CLASS(TXMLConsultarLoteRpsEnvio)

// A message about one RPS of a batch.
#define NFSE_ROWS_TXMLTcMensagemRetornoLote(P)            \
    P(Node, IdentificacaoRps, TXMLTcIdentificacaoRps)     \
    P(Text, Codigo)                                       \
    P(Text, Mensagem)
NFSE_NODE_CLASS(TXMLTcMensagemRetornoLote)

// Same item element as ListaMensagemRetorno, another item class: the list decides.
NFSE_LIST_CLASS(TXMLListaMensagemRetornoLote, MensagemRetorno, TXMLTcMensagemRetornoLote)

#define NFSE_ROWS_TXMLConsultarLoteRpsResposta(P)                       \
    P(Node, ListaNfse, TXMLListaNfse)                                   \
    P(Node, ListaMensagemRetorno, TXMLListaMensagemRetorno)             \
    P(Node, ListaMensagemRetornoLote, TXMLListaMensagemRetornoLote)
NFSE_NODE_CLASS(TXMLConsultarLoteRpsResposta)

#define NFSE_ROWS_TXMLConsultarSituacaoLoteRpsEnvio(P)   \
    P(Node, Prestador, TXMLTcIdentificacaoPrestador)     \
    P(Text, Protocolo)
NFSE_NODE_CLASS(TXMLConsultarSituacaoLoteRpsEnvio)

#define NFSE_ROWS_TXMLConsultarSituacaoLoteRpsResposta(P)       \
    P(UInt64, NumeroLote)                                       \
    P(Int8, Situacao)                                           \
    P(Node, ListaMensagemRetorno, TXMLListaMensagemRetorno)
NFSE_NODE_CLASS(TXMLConsultarSituacaoLoteRpsResposta)

// ---------------------------------------------------------------------------------------------
// Root functions: Create... makes a new document, Open... parses a file (a path in the file
// system's encoding). openBytes<Class>(bytes) opens a message held in memory.

TXMLEnviarLoteRpsEnvio CreateEnviarLoteRpsEnvio();
// Create makes a request document to be filled through the accessor pairs. Open reads an existing
// one, for example a saved batch that is to be inspected or sent again. Both return the class by
// value.
TXMLEnviarLoteRpsEnvio OpenEnviarLoteRpsEnvio(const std::string& fileName);
// The Protocolo of this reply is a Text row, the same kind as the Protocolo of
// TXMLConsultarLoteRpsEnvio and TXMLConsultarSituacaoLoteRpsEnvio, so it can be passed to those
// queries unchanged. NumeroLote is UInt64, as in TXMLTcLoteRps.
TXMLEnviarLoteRpsResposta OpenEnviarLoteRpsResposta(const std::string& fileName);
// A new query is filled through its rows. For example, NumeroNfse(value) sets the note number, and
// PeriodoEmissao() reaches the child through TXMLPeriodoEmissao, whose DataInicial(value) and
// DataFinal(value) set the range.
TXMLConsultarNfseEnvio CreateConsultarNfseEnvio();
TXMLConsultarNfseEnvio OpenConsultarNfseEnvio(const std::string& fileName);
// Reading a query reply goes through TXMLListaNfse and TXMLTcCompNfse down to TXMLTcInfNfse. There
// a row with a trailing quoted name also accepts that spelling: ConstrucaoCivil is also found as
// ContrucaoCivil. The same applies in cancellations, where the Id attribute is also found as id
// and DataHora as DataHoraCancelamento.
TXMLConsultarNfseResposta OpenConsultarNfseResposta(const std::string& fileName);
// The batch query carries only Prestador, an identification with Cnpj and InscricaoMunicipal, and
// the Protocolo returned when the batch was received.
TXMLConsultarLoteRpsEnvio CreateConsultarLoteRpsEnvio();
TXMLConsultarLoteRpsEnvio OpenConsultarLoteRpsEnvio(const std::string& fileName);
// This reply can hold two lists whose items are both MensagemRetorno elements.
// ListaMensagemRetorno gives TXMLTcMensagemRetorno items with Codigo, Mensagem and Correcao.
// ListaMensagemRetornoLote gives TXMLTcMensagemRetornoLote items with IdentificacaoRps, Codigo and
// Mensagem, and has no Correcao row. A reader must pick the list by its accessor, not by the item
// element.
TXMLConsultarLoteRpsResposta OpenConsultarLoteRpsResposta(const std::string& fileName);
// The status query has the same rows as TXMLConsultarLoteRpsEnvio, Prestador and Protocolo, but it
// is a separate class. One object cannot be used in place of the other, and each is filled on its
// own.
TXMLConsultarSituacaoLoteRpsEnvio CreateConsultarSituacaoLoteRpsEnvio();
TXMLConsultarSituacaoLoteRpsEnvio OpenConsultarSituacaoLoteRpsEnvio(const std::string& fileName);
// Situacao is an Int8 row, so only values from -128 to 127 fit. NumeroLote is UInt64, the same
// kind as NumeroLote in TXMLTcLoteRps and TXMLEnviarLoteRpsResposta, so a batch number compares
// directly across the three.
TXMLConsultarSituacaoLoteRpsResposta OpenConsultarSituacaoLoteRpsResposta(const std::string& fileName);

// clang-format on

} // namespace nfse
