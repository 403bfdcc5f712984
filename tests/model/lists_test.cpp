// Lists: items in document order through the class their list names, count, indexed read, add,
// insert, deleteItem, remove, clear, and the failures of bad indices.
#include "model/nfse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace nfse;

const std::string kNs = " xmlns=\"http://www.abrasf.org.br/nfse.xsd\"";

// Gathers each item's Codigo by pairing count() with indexed reads, so one comparison checks both
// how many items the list sees and their order.
std::vector<std::string> codes(const TXMLListaMensagemRetorno& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i)
        out.push_back(list.MensagemRetorno(i).Codigo());
    return out;
}

// Builds a fresh reply document on every call and returns only its list view. The view keeps the
// document alive, as AViewKeepsItsDocumentAlive shows, so no caller must hold the reply. Of the
// five elements inside the list, only the three unprefixed MensagemRetorno children count as
// items. o:MensagemRetorno has the right local name but another namespace, and Outro is in the
// right namespace with another name.
TXMLListaMensagemRetorno threeMessages() {
    // White space, a comment and a foreign element between the items: none of them is an item.
    return openBytes<TXMLEnviarLoteRpsResposta>(
               "<EnviarLoteRpsResposta" + kNs +
               ">\n <ListaMensagemRetorno>\n  <MensagemRetorno><Codigo>A</Codigo>"
               "</MensagemRetorno>\n  <!-- x --><MensagemRetorno><Codigo>B</Codigo></MensagemRetorno>\n"
               "  <o:MensagemRetorno "
               "xmlns:o=\"urn:o\"/><Outro/><MensagemRetorno><Codigo>C</Codigo></MensagemRetorno>\n"
               " </ListaMensagemRetorno>\n</EnviarLoteRpsResposta>")
        .ListaMensagemRetorno();
}

// Count and indexed read go through the same item lookup, so 3 and A, B, C together show that the
// foreign nodes are skipped on both paths.
TEST(ModelLists, CountAndIndexedReadFollowDocumentOrder) {
    TXMLListaMensagemRetorno list = threeMessages();
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(codes(list), (std::vector<std::string>{"A", "B", "C"}));
    // The bad indices cover a negative index, the first index past the end (equal to count), and a
    // far one. The message names the list's path and its current count, whichever side is crossed.
    for (int bad : {-1, 3, 1000}) {
        SCOPED_TRACE(bad);
        try {
            // The returned view is discarded; only the throw is under test.
            list.MensagemRetorno(bad);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "index " + std::to_string(bad) +
                          " out of range: /EnviarLoteRpsResposta/ListaMensagemRetorno holds 3 items");
        }
    }
}

// Each edit is a captureless lambda stored as a plain function pointer. It takes the list as
// const, which shows that constness of a view does not stop edits to the tree. remove() returns
// the index the item held, or -1 when the view is not one of the list's items. That covers a view
// into another document and the list itself, and in both cases nothing changes.
TEST(ModelLists, EditsChangeTheItemsInPlace) {
    struct Case {
        const char* what;
        void (*edit)(const TXMLListaMensagemRetorno&);
        std::vector<std::string> expected;
    } cases[] = {
        {"add appends", [](const auto& l) { l.add().Codigo("D"); }, {"A", "B", "C", "D"}},
        {"insert at 0", [](const auto& l) { l.insert(0).Codigo("D"); }, {"D", "A", "B", "C"}},
        {"insert at 2", [](const auto& l) { l.insert(2).Codigo("D"); }, {"A", "B", "D", "C"}},
        {"insert at count", [](const auto& l) { l.insert(3).Codigo("D"); }, {"A", "B", "C", "D"}},
        {"deleteItem 1", [](const auto& l) { l.deleteItem(1); }, {"A", "C"}},
        {"remove an item", [](const auto& l) { EXPECT_EQ(l.remove(l.MensagemRetorno(2)), 2); }, {"A", "B"}},
        {"remove a foreign view",
         [](const auto& l) { EXPECT_EQ(l.remove(threeMessages().MensagemRetorno(0)), -1); },
         {"A", "B", "C"}},
        {"remove the list itself", [](const auto& l) { EXPECT_EQ(l.remove(l), -1); }, {"A", "B", "C"}},
        {"clear", [](const auto& l) { l.clear(); }, {}},
        {"clear, then add",
         [](const auto& l) {
             l.clear();
             l.add().Codigo("E");
         },
         {"E"}},
    };
    // Every case starts from a fresh three-item document, so the cases cannot affect each other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXMLListaMensagemRetorno list = threeMessages();
        EXPECT_EQ(list.count(), 3); // fills the cache the edit must invalidate
        c.edit(list);
        EXPECT_EQ(codes(list), c.expected);
        // Saving and reparsing shows that the edit reached the XML tree itself, not just the
        // list's cached view of it.
        EXPECT_EQ(
            codes(openBytes<TXMLEnviarLoteRpsResposta>(list.document().saveToBytes()).ListaMensagemRetorno()),
            c.expected);
    }
    // insert accepts 0..count, with 3 behaving like add, while deleteItem accepts only 0..count-1.
    // The final count of 3 shows that the failed calls changed nothing.
    TXMLListaMensagemRetorno list = threeMessages();
    EXPECT_THROW(list.insert(4), Error);
    EXPECT_THROW(list.insert(-1), Error);
    EXPECT_THROW(list.deleteItem(3), Error);
    EXPECT_EQ(list.count(), 3);
}

// The count read first fills the list's cache. Removing an item through the raw element must still
// be seen afterwards, so the list cannot rely on a count or item set taken before the change.
TEST(ModelLists, EditsThroughTheXmlLayerAreSeenToo) {
    TXMLListaMensagemRetorno list = threeMessages();
    EXPECT_EQ(list.count(), 3);
    list.MensagemRetorno(0).element().remove();
    EXPECT_EQ(codes(list), (std::vector<std::string>{"B", "C"}));
}

// The fresh document has no LoteRps or ListaRps until these calls touch them. Each add appends a
// new Rps, and InfRps().Id writes an attribute, not a child element.
TEST(ModelLists, TwoAddsOnListaRpsGiveTwoRpsInOrder) {
    TXMLEnviarLoteRpsEnvio envio = CreateEnviarLoteRpsEnvio();
    TXMLListaRps lista = envio.LoteRps().ListaRps();
    lista.add().InfRps().Id("rps1");
    lista.add().InfRps().Id("rps2");
    EXPECT_EQ(lista.count(), 2);
    EXPECT_EQ(lista.Rps(0).InfRps().Id(), "rps1");
    EXPECT_EQ(lista.Rps(1).InfRps().Id(), "rps2");
    // The saved bytes show the two Rps elements side by side in call order, with Id as an
    // attribute of an otherwise empty InfRps.
    EXPECT_NE(envio.document().saveToBytes().find(
                  "<ListaRps><Rps><InfRps Id=\"rps1\"/></Rps><Rps><InfRps Id=\"rps2\"/>"
                  "</Rps></ListaRps>"),
              std::string::npos);
}

// Both lists hold elements named MensagemRetorno, yet the item class comes from the parent list's
// table. Items of ListaMensagemRetornoLote get the class that also reads IdentificacaoRps.
TEST(ModelLists, TheParentListChoosesTheItemClass) {
    TXMLConsultarLoteRpsResposta reply = openBytes<TXMLConsultarLoteRpsResposta>(
        "<ConsultarLoteRpsResposta" + kNs +
        "><ListaMensagemRetorno><MensagemRetorno><Codigo>E1</Codigo>"
        "<Correcao>C1</Correcao></MensagemRetorno></"
        "ListaMensagemRetorno><ListaMensagemRetornoLote><MensagemRetorno>"
        "<IdentificacaoRps><Numero>2</Numero><Serie>ABCDZ</Serie><Tipo>1</Tipo></"
        "IdentificacaoRps><Codigo>E10</Codigo>"
        "</MensagemRetorno></ListaMensagemRetornoLote></ConsultarLoteRpsResposta>");
    // itemNode returns an owning pointer to a generic node; its classInfo is compared by address
    // with each class's static kClassInfo.
    std::unique_ptr<TXMLNode> plain = reply.ListaMensagemRetorno().itemNode(0);
    std::unique_ptr<TXMLNode> lote = reply.ListaMensagemRetornoLote().itemNode(0);
    EXPECT_EQ(&plain->classInfo(), &TXMLTcMensagemRetorno::kClassInfo);
    EXPECT_EQ(&lote->classInfo(), &TXMLTcMensagemRetornoLote::kClassInfo);
    EXPECT_NE(dynamic_cast<TXMLTcMensagemRetornoLote*>(lote.get()), nullptr);
    EXPECT_EQ(reply.ListaMensagemRetorno().MensagemRetorno(0).Correcao(), "C1");
    TXMLTcMensagemRetornoLote item = reply.ListaMensagemRetornoLote().MensagemRetorno(0);
    // Numero is an unsigned property, so the text "2" reads as 2u.
    EXPECT_EQ(item.IdentificacaoRps().Numero(), 2u);
    EXPECT_EQ(item.IdentificacaoRps().Serie(), "ABCDZ");
    EXPECT_EQ(item.Codigo(), "E10");
    // The lists, too, come from their parents' tables.
    EXPECT_EQ(&reply.childNode("ListaNfse")->classInfo(), &TXMLListaNfse::kClassInfo);
    EXPECT_NE(dynamic_cast<IXMLNodeCollection*>(reply.childNode("ListaMensagemRetornoLote").get()), nullptr);
}

// The reply has no ListaNfse, so reading its count creates an empty one and reports 0 instead of
// failing.
TEST(ModelLists, AReplyWithoutTheListReadsAnEmptyOne) {
    TXMLConsultarNfseResposta reply = openBytes<TXMLConsultarNfseResposta>(
        "<ConsultarNfseResposta" + kNs +
        "><ListaMensagemRetorno><MensagemRetorno><Codigo>E1</Codigo></MensagemRetorno>"
        "<MensagemRetorno><Codigo>E2</Codigo></MensagemRetorno></ListaMensagemRetorno></"
        "ConsultarNfseResposta>");
    EXPECT_EQ(reply.ListaNfse().count(), 0);
    EXPECT_EQ(reply.ListaMensagemRetorno().count(), 2);
    // The created list is appended after the existing children, which the saved bytes show as an
    // empty ListaNfse right after ListaMensagemRetorno.
    EXPECT_NE(reply.document().saveToBytes().find("</ListaMensagemRetorno><ListaNfse/>"), std::string::npos);
}

} // namespace
