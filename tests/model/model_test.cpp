// The model's foundation: documents and roots, child lookup and creation, value conversions,
// failures, encoding and save.
#include "model/nfse.h"
#include "platform/xml/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using namespace nfse;

// The declaration that save writes ahead of the root when UTF-8 is the encoding.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kNs = " xmlns=\"http://www.abrasf.org.br/nfse.xsd\"";

// Serializes the whole document that owns any view, which lets a test inspect every element that
// reads or writes created.
std::string saved(const IXMLNode& view) {
    return view.document().saveToBytes();
}

// The saved form of the subtree of one element: the test's view of "what is in the tree".
std::string subtree(const TXMLNode& view) {
    // The start tag is the first occurrence of "<name" in the saved bytes, and the end is the last
    // "</name>". This assumes that the viewed element is the first one with that name.
    std::string all = saved(view);
    std::string name(view.element().qualifiedName());
    size_t begin = all.find("<" + name);
    size_t end = all.rfind("</" + name + ">");
    // With no closing tag, the element was saved self-closed, so the slice runs up to and
    // including the next "/>". An empty Cep, for example, gives "<Cep/>".
    if (end == std::string::npos) return all.substr(begin, all.find("/>", begin) + 2 - begin);
    // The closing tag is name.size()+3 characters long, counting "</" and ">". For "Endereco" (8
    // letters) that is 11, so the slice ends right after "</Endereco>".
    return all.substr(begin, end + name.size() + 3 - begin);
}

// Each factory builds a new document with only its root, which is already in the ABRASF namespace.
// Saving it at once yields the UTF-8 declaration followed by an empty self-closed root.
TEST(ModelDocument, NewDocumentsSavedAtOnceHoldTheDeclarationAndAnEmptyRoot) {
    struct Case {
        std::string root;
        std::function<std::string()> save;
    } cases[] = {
        {"EnviarLoteRpsEnvio", [] { return saved(CreateEnviarLoteRpsEnvio()); }},
        {"ConsultarNfseEnvio", [] { return saved(CreateConsultarNfseEnvio()); }},
        {"ConsultarLoteRpsEnvio", [] { return saved(CreateConsultarLoteRpsEnvio()); }},
        {"ConsultarSituacaoLoteRpsEnvio", [] { return saved(CreateConsultarSituacaoLoteRpsEnvio()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(c.save(), kDecl + "<" + c.root + kNs + "/>");
    }
    TXMLEnviarLoteRpsEnvio envio = CreateEnviarLoteRpsEnvio();
    // A new document names no encoding, yet save still writes the UTF-8 declaration.
    EXPECT_EQ(envio.document().encoding(), "");
    EXPECT_EQ(envio.document().rootClass(), &TXMLEnviarLoteRpsEnvio::kClassInfo);
}

// Children are placed in the order they are first touched, not in a fixed schema order. Document a
// touches Cnpj first, b touches InscricaoMunicipal first, and the saved order follows.
TEST(ModelDocument, ElementOrderFollowsFirstTouch) {
    TXMLConsultarLoteRpsEnvio a = CreateConsultarLoteRpsEnvio();
    a.Prestador().Cnpj("99999999000191");
    a.Prestador().InscricaoMunicipal("1733160024");
    EXPECT_EQ(subtree(a.Prestador()), "<Prestador><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</"
                                      "InscricaoMunicipal></Prestador>");

    TXMLConsultarLoteRpsEnvio b = CreateConsultarLoteRpsEnvio();
    b.Prestador().InscricaoMunicipal("1733160024");
    b.Prestador().Cnpj("99999999000191");
    EXPECT_EQ(subtree(b.Prestador()), "<Prestador><InscricaoMunicipal>1733160024</"
                                      "InscricaoMunicipal><Cnpj>99999999000191</Cnpj></Prestador>");

    // Writing again changes the value in place.
    b.Prestador().InscricaoMunicipal("42");
    // Rewriting InscricaoMunicipal keeps it in first place; only its text changes.
    EXPECT_EQ(
        subtree(b.Prestador()),
        "<Prestador><InscricaoMunicipal>42</InscricaoMunicipal><Cnpj>99999999000191</Cnpj></Prestador>");
}

// Every Prestador() call finds the same element instead of adding another. The save therefore
// holds exactly two children under the root, each with two values, in the order they were touched.
TEST(ModelDocument, QueryTouchingTwoChildrenHasExactlyThoseInOrder) {
    TXMLConsultarNfseEnvio envio = CreateConsultarNfseEnvio();
    envio.Prestador().Cnpj("99999999000191");
    envio.Prestador().InscricaoMunicipal("1733160024");
    envio.PeriodoEmissao().DataInicial("2009-06-01");
    envio.PeriodoEmissao().DataFinal("2009-06-30");
    EXPECT_EQ(saved(envio),
              kDecl + "<ConsultarNfseEnvio" + kNs +
                  "><Prestador><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</InscricaoMunicipal>"
                  "</Prestador><PeriodoEmissao><DataInicial>2009-06-01</DataInicial><DataFinal>2009-06-30"
                  "</DataFinal></PeriodoEmissao></ConsultarNfseEnvio>");
}

// Each case writes into a fresh envio and returns the parent it wrote into, converted to a plain
// TXMLNode. subtree needs only the element, so the typed view can be dropped.
TEST(ModelValues, WritingConvertsToDecimalText) {
    struct Case {
        const char* what;
        std::function<TXMLNode(TXMLEnviarLoteRpsEnvio&)> write; // returns the parent written into
        std::string expected;
    } cases[] = {
        {"eight-digit Cep",
         [](auto& e) {
             auto a = e.LoteRps().ListaRps().add().InfRps().Tomador().Endereco();
             a.Cep(30160010);
             return TXMLNode(a);
         },
         "<Endereco><Cep>30160010</Cep></Endereco>"},
        {"Cep typed with a leading zero",
         [](auto& e) {
             auto a = e.LoteRps().ListaRps().add().InfRps().Tomador().Endereco();
             // std::stoi drops the leading zero, so Cep holds 1310100 and is written with seven
             // digits. An integer property cannot keep a leading zero.
             a.Cep(std::stoi("01310100"));
             return TXMLNode(a);
         },
         "<Endereco><Cep>1310100</Cep></Endereco>"},
        {"Tipo and Numero of an RPS identification",
         [](auto& e) {
             auto r = e.LoteRps().ListaRps().add().InfRps().IdentificacaoRps();
             r.Tipo(1);
             r.Numero(6);
             return TXMLNode(r);
         },
         "<IdentificacaoRps><Tipo>1</Tipo><Numero>6</Numero></IdentificacaoRps>"},
        {"IssRetido 2 and a negative int8",
         [](auto& e) {
             auto v = e.LoteRps().ListaRps().add().InfRps().Servico().Valores();
             // The second write replaces the first, so only -128, the smallest int8 value, is
             // left.
             v.IssRetido(2);
             v.IssRetido(-128);
             return TXMLNode(v);
         },
         "<Valores><IssRetido>-128</IssRetido></Valores>"},
        {"NumeroLote 1, QuantidadeRps -5",
         [](auto& e) {
             auto l = e.LoteRps();
             l.NumeroLote(1);
             // A negative QuantidadeRps is written as given; the writer checks no range.
             l.QuantidadeRps(-5);
             return TXMLNode(l);
         },
         "<LoteRps><NumeroLote>1</NumeroLote><QuantidadeRps>-5</QuantidadeRps></LoteRps>"},
        {"a fifteen-digit batch number",
         [](auto& e) {
             auto l = e.LoteRps();
             // At 15 digits the number is too wide for 32 bits, so NumeroLote must hold 64 bits
             // for the text to come out whole.
             l.NumeroLote(200900000000428);
             return TXMLNode(l);
         },
         "<LoteRps><NumeroLote>200900000000428</NumeroLote></LoteRps>"},
        {"amounts as given, point or comma",
         [](auto& e) {
             auto v = e.LoteRps().ListaRps().add().InfRps().Servico().Valores();
             // Amounts are text properties, so a comma or a point goes into the file unchanged.
             v.ValorServicos("120.00");
             v.ValorPis("1,50");
             return TXMLNode(v);
         },
         "<Valores><ValorServicos>120.00</ValorServicos><ValorPis>1,50</ValorPis></Valores>"},
        {"markup characters escaped by the writer",
         [](auto& e) {
             auto s = e.LoteRps().ListaRps().add().InfRps().Servico();
             // Only < and & are escaped in element text; the double quotes stay literal.
             s.Discriminacao("a < b & \"c\"");
             return TXMLNode(s);
         },
         "<Servico><Discriminacao>a &lt; b &amp; \"c\"</Discriminacao></Servico>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXMLEnviarLoteRpsEnvio envio = CreateEnviarLoteRpsEnvio();
        EXPECT_EQ(subtree(c.write(envio)), c.expected);
    }
}

TEST(ModelValues, WrittenTextReadsBackVerbatim) {
    // The view outlives the temporary envio, since views keep their document alive.
    TXMLTcDadosServico servico = CreateEnviarLoteRpsEnvio().LoteRps().ListaRps().add().InfRps().Servico();
    // The texts cover empty, markup characters including the CDATA end sequence, leading, trailing
    // and inner white space, and UTF-8 letters. Each must read back exactly as it was written.
    for (std::string text : {"", "120.00", "a < b & \"c\" ]]> 'd'", "  spaced\n\tlines  ", "ação €"}) {
        servico.Discriminacao(text);
        EXPECT_EQ(servico.Discriminacao(), text);
    }
}

// Integer properties read from a file's text.
TEST(ModelValues, ReadingParsesDecimalTextAndNarrowsToTheWidth) {
    // A single text is read as three widths. Surrounding white space and a leading '+' are
    // accepted, and a value too wide keeps only its low bits. For example, 30160010 = 117812*256 +
    // 138, and 138 as a signed 8-bit value is -118. Likewise, 300 = 256 + 44 gives 44. 4294967297
    // = 2^32 + 1 gives 1 in both the 8-bit and the 32-bit field.
    struct Case {
        std::string text;
        int8_t situacao;     // int8: low 8 bits
        int32_t cep;         // int32: low 32 bits
        uint64_t numeroLote; // unsigned, 64 bits
    } cases[] = {
        {"4", 4, 4, 4},
        {" 12\n", 12, 12, 12},
        {"+7", 7, 7, 7},
        {"0030160010", -118, 30160010, 30160010},
        {"300", 44, 300, 300},
        {"4294967297", 1, 1, 4294967297},
        {"200900000000428", -84, -1390237268, 200900000000428},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text goes into NumeroLote and Situacao of one reply, so both widths are read
        // from identical input.
        TXMLConsultarSituacaoLoteRpsResposta reply = openBytes<TXMLConsultarSituacaoLoteRpsResposta>(
            "<ConsultarSituacaoLoteRpsResposta" + kNs + "><NumeroLote>" + c.text + "</NumeroLote><Situacao>" +
            c.text + "</Situacao></ConsultarSituacaoLoteRpsResposta>");
        EXPECT_EQ(reply.Situacao(), c.situacao);
        EXPECT_EQ(reply.NumeroLote(), c.numeroLote);
        // Cep sits deep inside a note, so this reply is walked down to its first note's provider
        // address.
        TXMLTcEndereco endereco =
            openBytes<TXMLConsultarNfseResposta>(
                "<ConsultarNfseResposta" + kNs +
                "><ListaNfse><CompNfse><Nfse><InfNfse><PrestadorServico><Endereco><Cep>" + c.text +
                "</Cep></Endereco></PrestadorServico></InfNfse></Nfse></CompNfse></ListaNfse></"
                "ConsultarNfseResposta>")
                .ListaNfse()
                .CompNfse(0)
                .Nfse()
                .InfNfse()
                .PrestadorServico()
                .Endereco();
        EXPECT_EQ(endereco.Cep(), c.cep);
    }
}

// An absent element reads as empty text and fails like an empty one. Unlike the padding around
// digits, text made only of white space is rejected. A minus sign is rejected for the unsigned
// NumeroLote. Twenty digits are above the unsigned 64-bit maximum (about 1.8e19), which brings the
// separate "out of range" message.
TEST(ModelValues, ReadingAnIntegerThatIsNotADecimalNumberFailsNamingElementAndText) {
    struct Case {
        std::string element; // "" for no element at all
        std::string message;
    } cases[] = {
        {"", "element /EnviarLoteRpsResposta/NumeroLote: \"\" is not a decimal integer"},
        {"<NumeroLote/>", "element /EnviarLoteRpsResposta/NumeroLote: \"\" is not a decimal integer"},
        {"<NumeroLote> </NumeroLote>",
         "element /EnviarLoteRpsResposta/NumeroLote: \" \" is not a decimal integer"},
        {"<NumeroLote>abc</NumeroLote>",
         "element /EnviarLoteRpsResposta/NumeroLote: \"abc\" is not a decimal integer"},
        {"<NumeroLote>12a</NumeroLote>",
         "element /EnviarLoteRpsResposta/NumeroLote: \"12a\" is not a decimal integer"},
        {"<NumeroLote>1.5</NumeroLote>",
         "element /EnviarLoteRpsResposta/NumeroLote: \"1.5\" is not a decimal integer"},
        {"<NumeroLote>0x1F</NumeroLote>",
         "element /EnviarLoteRpsResposta/NumeroLote: \"0x1F\" is not a decimal integer"},
        {"<NumeroLote>-1</NumeroLote>",
         "element /EnviarLoteRpsResposta/NumeroLote: \"-1\" is not a decimal integer"},
        {"<NumeroLote>1 2</NumeroLote>",
         "element /EnviarLoteRpsResposta/NumeroLote: \"1 2\" is not a decimal integer"},
        {"<NumeroLote>99999999999999999999</NumeroLote>",
         "element /EnviarLoteRpsResposta/NumeroLote: \"99999999999999999999\" is out of range"},
    };
    for (const Case& c : cases) {
        // The first case traces an empty string, the case with no element.
        SCOPED_TRACE(c.element);
        TXMLEnviarLoteRpsResposta reply = openBytes<TXMLEnviarLoteRpsResposta>(
            "<EnviarLoteRpsResposta" + kNs + ">" + c.element + "</EnviarLoteRpsResposta>");
        try {
            reply.NumeroLote();
            ADD_FAILURE() << "no failure";
        } catch (const ConversionError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The failing read has already created an empty Cep. It is placed after Uf because Uf was touched
// first, and it stays in the tree after the throw.
TEST(ModelValues, ReadingAMissingIntegerFailsAndLeavesAnEmptyElement) {
    TXMLTcEndereco endereco =
        CreateEnviarLoteRpsEnvio().LoteRps().ListaRps().add().InfRps().Tomador().Endereco();
    endereco.Uf("MG");
    EXPECT_THROW(endereco.Cep(), ConversionError);
    EXPECT_EQ(subtree(endereco), "<Endereco><Uf>MG</Uf><Cep/></Endereco>");
    // The same with the reply that carries only its error list.
    TXMLEnviarLoteRpsResposta reply = openBytes<TXMLEnviarLoteRpsResposta>(
        "<EnviarLoteRpsResposta" + kNs +
        "><ListaMensagemRetorno><MensagemRetorno><Codigo>E69</Codigo>"
        "</MensagemRetorno></ListaMensagemRetorno></EnviarLoteRpsResposta>");
    EXPECT_THROW(reply.NumeroLote(), ConversionError);
    // Here the created empty NumeroLote is appended after the error list, as the last child of the
    // root.
    EXPECT_NE(saved(reply).find("</ListaMensagemRetorno><NumeroLote/></EnviarLoteRpsResposta>"),
              std::string::npos);
}

// A read never leaves a gap: reading Email creates Contato and then Email, and reading Id adds
// Id="" to InfRps. Nothing that is not read appears.
TEST(ModelLookup, ReadingMissingChildrenCreatesThemEmptyAndOnlyWhatIsTouched) {
    TXMLTcInfRps inf = CreateEnviarLoteRpsEnvio().LoteRps().ListaRps().add().InfRps();
    inf.IdentificacaoRps().Numero(1);
    inf.Tomador().RazaoSocial("Tomador");
    EXPECT_EQ(inf.Tomador().Contato().Email(), ""); // a class child, then a text child, both absent
    EXPECT_EQ(inf.Id(), "");                        // an absent attribute is created empty
    EXPECT_EQ(subtree(inf),
              "<InfRps Id=\"\"><IdentificacaoRps><Numero>1</Numero></IdentificacaoRps><Tomador>"
              "<RazaoSocial>Tomador</RazaoSocial><Contato><Email/></Contato></Tomador></InfRps>");
    // RpsSubstituido is absent when never touched, and empty once read.
    EXPECT_EQ(saved(inf).find("RpsSubstituido"), std::string::npos);
    // Just asking for the RpsSubstituido view creates the element, with no value read.
    inf.RpsSubstituido();
    EXPECT_NE(saved(inf).find("</Tomador><RpsSubstituido/></InfRps>"), std::string::npos);
}

// Writing Cnpj after Cpf keeps both children, so holding only one of them is left to the caller.
TEST(ModelLookup, CpfCnpjHoldsWhatIsWritten) {
    TXMLTcInfRps inf = CreateEnviarLoteRpsEnvio().LoteRps().ListaRps().add().InfRps();
    inf.Tomador().IdentificacaoTomador().CpfCnpj().Cpf("12345678909");
    EXPECT_EQ(subtree(inf.Tomador().IdentificacaoTomador().CpfCnpj()),
              "<CpfCnpj><Cpf>12345678909</Cpf></CpfCnpj>");
    inf.Tomador().IdentificacaoTomador().CpfCnpj().Cnpj("99999999000191");
    EXPECT_EQ(subtree(inf.Tomador().IdentificacaoTomador().CpfCnpj()),
              "<CpfCnpj><Cpf>12345678909</Cpf><Cnpj>99999999000191</Cnpj></CpfCnpj>");
}

// The same reply written three ways: unprefixed, with a prefix bound to the ABRASF namespace,
// and with the namespace in other letter case on the children.
TEST(ModelLookup, PrefixedRepliesReadLikeUnprefixedOnes) {
    // The plain form. The two other forms are derived from it below, so all three carry the same
    // values.
    const std::string plain =
        "<EnviarLoteRpsResposta" + kNs +
        "><NumeroLote>12</NumeroLote><DataRecebimento>2009-09-25T12:57:07</DataRecebimento>"
        "<Protocolo>Ak05</Protocolo><ListaMensagemRetorno><MensagemRetorno><Codigo>A1</Codigo>"
        "<Mensagem>M</Mensagem></MensagemRetorno></ListaMensagemRetorno></EnviarLoteRpsResposta>";
    std::string prefixed;
    // This loop adds "n:" after every '<'. For a closing tag it adds "/n:" and skips the source
    // '/', so "</Codigo>" becomes "</n:Codigo>".
    for (size_t i = 0; i < plain.size(); ++i) {
        prefixed += plain[i];
        if (plain[i] == '<') prefixed += plain[i + 1] == '/' ? "/n:" : "n:";
        if (plain[i] == '<' && plain[i + 1] == '/') ++i;
    }
    // The only xmlns in plain is on the root, and renaming it to xmlns:n binds the prefix instead
    // of a default namespace. Seven characters are replaced, the length of " xmlns=".
    size_t at = prefixed.find(" xmlns=");
    prefixed.replace(at, 7, " xmlns:n=");
    std::string otherCase = plain;
    // Twelve characters are the length of "<NumeroLote>". Only that child carries the namespace in
    // capitals, yet it must still be read as the same element.
    otherCase.replace(otherCase.find("<NumeroLote>"), 12,
                      "<NumeroLote xmlns=\"HTTP://WWW.ABRASF.ORG.BR/NFSE.XSD\">");
    for (const std::string& text : {plain, prefixed, otherCase}) {
        SCOPED_TRACE(text);
        TXMLEnviarLoteRpsResposta reply = openBytes<TXMLEnviarLoteRpsResposta>(text);
        EXPECT_EQ(reply.NumeroLote(), 12u);
        EXPECT_EQ(reply.DataRecebimento(), "2009-09-25T12:57:07");
        EXPECT_EQ(reply.Protocolo(), "Ak05");
        ASSERT_EQ(reply.ListaMensagemRetorno().count(), 1);
        EXPECT_EQ(reply.ListaMensagemRetorno().MensagemRetorno(0).Codigo(), "A1");
        // Correcao is absent in all three forms, so it reads as empty text.
        EXPECT_EQ(reply.ListaMensagemRetorno().MensagemRetorno(0).Correcao(), "");
    }
    // What reading creates below a prefixed element carries its prefix, so the file stays in the
    // namespace and parses again.
    TXMLEnviarLoteRpsResposta reply = openBytes<TXMLEnviarLoteRpsResposta>(prefixed);
    // Reading Correcao creates it, and it takes the n: prefix of its parent, so the saved file
    // keeps it in the ABRASF namespace.
    reply.ListaMensagemRetorno().MensagemRetorno(0).Correcao();
    std::string again = saved(reply);
    EXPECT_NE(again.find("<n:Mensagem>M</n:Mensagem><n:Correcao/>"), std::string::npos);
    EXPECT_EQ(
        openBytes<TXMLEnviarLoteRpsResposta>(again).ListaMensagemRetorno().MensagemRetorno(0).Mensagem(),
        "M");
}

// Neither Protocolo matches, since one is in urn:other by default and the other is prefixed into
// urn:o. The read therefore creates a third, empty Protocolo in the root namespace after them.
TEST(ModelLookup, AnElementOfAnotherNamespaceIsNotFound) {
    TXMLEnviarLoteRpsResposta reply = openBytes<TXMLEnviarLoteRpsResposta>(
        "<EnviarLoteRpsResposta" + kNs +
        "><Protocolo xmlns=\"urn:other\">X</Protocolo><o:Protocolo xmlns:o=\"urn:o\">Y"
        "</o:Protocolo></EnviarLoteRpsResposta>");
    EXPECT_EQ(reply.Protocolo(), "");
    EXPECT_NE(saved(reply).find("</o:Protocolo><Protocolo/></EnviarLoteRpsResposta>"), std::string::npos);
}

// Protocolo holds a child element among its text. The read and the write both throw, and the
// unchanged saved bytes show the write altered nothing before failing.
TEST(ModelLookup, TextOfAnElementWithChildElementsFailsAndLeavesItAlone) {
    TXMLEnviarLoteRpsResposta reply = openBytes<TXMLEnviarLoteRpsResposta>(
        "<EnviarLoteRpsResposta" + kNs +
        "><Protocolo>a<b/>c</Protocolo><DataRecebimento>x<!--note-->y<![CDATA[<z>]]>"
        "</DataRecebimento></EnviarLoteRpsResposta>");
    std::string before = saved(reply);
    try {
        reply.Protocolo();
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "element /EnviarLoteRpsResposta/Protocolo holds child elements, not a text");
    }
    EXPECT_THROW(reply.Protocolo("new"), Error);
    EXPECT_EQ(saved(reply), before);
    // Text in several pieces (comments aside) is still a text.
    EXPECT_EQ(reply.DataRecebimento(), "xy<z>");
}

// childNode looks the name up in the parent's child class table. Valores gets its typed class.
// Discriminacao, a text child, gets the plain TXMLNode class.
TEST(ModelLookup, ChildClassTableChoosesTheViewOfAChild) {
    TXMLTcDadosServico servico = CreateEnviarLoteRpsEnvio().LoteRps().ListaRps().add().InfRps().Servico();
    std::unique_ptr<TXMLNode> valores = servico.childNode("Valores");
    EXPECT_EQ(&valores->classInfo(), &TXMLTcValores::kClassInfo);
    EXPECT_NE(dynamic_cast<TXMLTcValores*>(valores.get()), nullptr);
    std::unique_ptr<TXMLNode> plain = servico.childNode("Discriminacao");
    EXPECT_EQ(&plain->classInfo(), &TXMLNode::kClassInfo);
    // The generic child and the typed property are the same element.
    EXPECT_EQ(valores->element(), servico.Valores().element());
}

// The file uses the spellings ContrucaoCivil, a lower-case id attribute and DataHoraCancelamento.
// The typed properties must read these as ConstrucaoCivil, Id and DataHora.
TEST(ModelLookup, BelohorizonteSpellingsAreReadToo) {
    TXMLTcCompNfse note =
        openBytes<TXMLConsultarNfseResposta>(
            "<ConsultarNfseResposta" + kNs +
            "><ListaNfse><CompNfse><Nfse><InfNfse><ContrucaoCivil><CodigoObra>7</CodigoObra>"
            "</ContrucaoCivil></InfNfse></Nfse><NfseCancelamento><Confirmacao><Pedido><InfPedidoCancelamento "
            "id=\"p1\"/>"
            "</Pedido><DataHoraCancelamento>2009-10-01T10:00:00</DataHoraCancelamento></Confirmacao></"
            "NfseCancelamento>"
            "</CompNfse></ListaNfse></ConsultarNfseResposta>")
            .ListaNfse()
            .CompNfse(0);
    // Reading through the property must find ContrucaoCivil instead of creating a new element.
    EXPECT_EQ(note.Nfse().InfNfse().ConstrucaoCivil().CodigoObra(), "7");
    EXPECT_EQ(note.NfseCancelamento().Confirmacao().Pedido().InfPedidoCancelamento().Id(), "p1");
    EXPECT_EQ(note.NfseCancelamento().Confirmacao().DataHora(), "2009-10-01T10:00:00");
    EXPECT_EQ(saved(note).find("<ConstrucaoCivil"), std::string::npos); // nothing created beside them
}

// The root must have the expected name and the ABRASF namespace. The cases cover no namespace, a
// different namespace URL, a different root in the right namespace, and a request root. The
// message always names the name and namespace that were found.
TEST(ModelRoots, ARootOtherThanTheFunctionsCannotBeOpened) {
    struct Case {
        std::string text;
        std::string found;
    } cases[] = {
        {"<EnviarLoteRpsResposta/>", "EnviarLoteRpsResposta in no namespace"},
        {"<EnviarLoteRpsResposta xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\"/>",
         "EnviarLoteRpsResposta in namespace http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd"},
        {"<ConsultarNfseResposta" + kNs + "/>",
         "ConsultarNfseResposta in namespace http://www.abrasf.org.br/nfse.xsd"},
        {"<EnviarLoteRpsEnvio" + kNs + "/>",
         "EnviarLoteRpsEnvio in namespace http://www.abrasf.org.br/nfse.xsd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            openBytes<TXMLEnviarLoteRpsResposta>(c.text);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "root EnviarLoteRpsResposta expected in namespace "
                                             "http://www.abrasf.org.br/nfse.xsd, found " +
                                                 c.found);
        }
    }
    // A prefixed root in the namespace is the root.
    EXPECT_EQ(openBytes<TXMLEnviarLoteRpsResposta>(
                  "<a:EnviarLoteRpsResposta xmlns:a=\"http://www.abrasf.org.br/nfse.xsd\">"
                  "<a:Protocolo>P</a:Protocolo></a:EnviarLoteRpsResposta>")
                  .Protocolo(),
              "P");
}

// Each test gets its own temporary folder, named from the random seed and the test's name, and the
// folder is deleted with everything in it afterwards.
class ModelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("nfse-model-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    // Reads the whole file as raw bytes, so the test can compare exact encoded output.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream writes the bytes and closes at the end of the statement, so the file is
    // complete before anything opens it.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::filesystem::path m_dir;
};

TEST_F(ModelFiles, OpenFailsWithTheParsersErrorForMissingFilesAndBrokenXml) {
    // A missing file fails with the parser's xml::Error, not a model error.
    EXPECT_THROW(OpenEnviarLoteRpsResposta(path("missing.xml")), xml::Error);
    write("broken.xml",
          "<EnviarLoteRpsResposta" + kNs + ">\n  <NumeroLote>1</Numero>\n</EnviarLoteRpsResposta>");
    try {
        OpenEnviarLoteRpsResposta(path("broken.xml"));
        ADD_FAILURE() << "opened";
    } catch (const xml::ParseError& e) {
        EXPECT_EQ(e.line(), 2u);
        EXPECT_NE(std::string(e.what()).find("(line 2, column"), std::string::npos) << e.what();
    }
}

// Save encodes text to the encoding named in the declaration. In ISO-8859-1, the two accented
// letters of "ação" become single bytes \xE7 and \xE3. Reopening decodes them back to the same
// UTF-8 text and records the encoding.
TEST_F(ModelFiles, SaveWritesTheEncodingTheDeclarationNames) {
    TXMLConsultarLoteRpsEnvio envio = CreateConsultarLoteRpsEnvio();
    envio.Protocolo("ação");
    envio.document().setEncoding("UTF-8");
    envio.document().save(path("utf8.xml"));
    EXPECT_EQ(read("utf8.xml"), kDecl + "<ConsultarLoteRpsEnvio" + kNs +
                                    "><Protocolo>ação</Protocolo></ConsultarLoteRpsEnvio>");
    EXPECT_EQ(OpenConsultarLoteRpsEnvio(path("utf8.xml")).Protocolo(), "ação");

    envio.document().setEncoding("ISO-8859-1");
    envio.document().save(path("latin1.xml"));
    EXPECT_EQ(read("latin1.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ConsultarLoteRpsEnvio" +
                                      kNs + "><Protocolo>a\xE7\xE3o</Protocolo></ConsultarLoteRpsEnvio>");
    TXMLConsultarLoteRpsEnvio reopened = OpenConsultarLoteRpsEnvio(path("latin1.xml"));
    EXPECT_EQ(reopened.Protocolo(), "ação");
    EXPECT_EQ(reopened.document().encoding(), "ISO-8859-1");

    // A character the encoding lacks fails the save; nothing is written.
    envio.Protocolo("€");
    // The euro sign has no ISO-8859-1 byte, so conversion fails before any file is created.
    EXPECT_THROW(envio.document().save(path("lost.xml")), Error);
    EXPECT_FALSE(std::filesystem::exists(path("lost.xml")));
    // An encoding name that carries a quote and further attribute text is refused.
    EXPECT_THROW(envio.document().setEncoding("UTF-8\" standalone=\"yes"), Error);
    // A path into a missing folder fails with the model's Error.
    EXPECT_THROW(envio.document().save(path("no/such/folder.xml")), Error);
}

TEST(ModelDocument, AViewKeepsItsDocumentAlive) {
    // The envio variable ends with the lambda, yet the returned view can still read, write and
    // save. The view therefore holds on to its document.
    TXMLTcEndereco endereco = [] {
        TXMLEnviarLoteRpsEnvio envio = CreateEnviarLoteRpsEnvio();
        return envio.LoteRps().ListaRps().add().InfRps().Tomador().Endereco();
    }();
    endereco.Bairro("Centro");
    EXPECT_EQ(endereco.Bairro(), "Centro");
    EXPECT_EQ(endereco.document().rootClass(), &TXMLEnviarLoteRpsEnvio::kClassInfo);
    EXPECT_NE(saved(endereco).find("<Bairro>Centro</Bairro>"), std::string::npos);
}

} // namespace
