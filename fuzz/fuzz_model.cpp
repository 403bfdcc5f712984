// Opens the input through every root of the model and reads every property of every class
// reachable from it, through the class tables: failures are exceptions, never crashes. What the
// model saves after reading must open again through the same root.
#include "model/nfse.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Lists are walked up to this many items: enough to reach every class, bounded for speed.
constexpr int kMaxItems = 64;

void readAll(const nfse::TXMLNode& node) {
    const nfse::ClassInfo& info = node.classInfo();
    for (const nfse::Property& p : info.properties) {
        try {
            switch (p.kind) {
            case nfse::Kind::Text:
                node.readText(p);
                break;
            case nfse::Kind::Int32:
            case nfse::Kind::Int8:
                node.readInteger(p);
                break;
            case nfse::Kind::UInt64:
                node.readUnsigned(p);
                break;
            case nfse::Kind::Node:
                readAll(*node.childNode(p.name));
                break;
            }
        } catch (const nfse::Error&) {
        } catch (const xml::Error&) {
        }
    }
    if (const auto* list = dynamic_cast<const nfse::IXMLNodeCollection*>(&node)) {
        const int count = list->count();
        for (int i = 0; i < count && i < kMaxItems; ++i)
            readAll(*list->itemNode(i));
    }
}

template <typename Root> void openAndRead(std::string_view bytes) {
    std::string saved;
    try {
        Root root = nfse::openBytes<Root>(bytes);
        readAll(root);
        saved = root.document().saveToBytes();
    } catch (const nfse::Error&) {
        return;
    } catch (const xml::Error&) {
        return;
    }
    try {
        nfse::openBytes<Root>(saved);
    } catch (const std::exception&) {
        std::abort(); // the model wrote what it cannot read back
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    openAndRead<nfse::TXMLEnviarLoteRpsEnvio>(bytes);
    openAndRead<nfse::TXMLEnviarLoteRpsResposta>(bytes);
    openAndRead<nfse::TXMLConsultarNfseEnvio>(bytes);
    openAndRead<nfse::TXMLConsultarNfseResposta>(bytes);
    openAndRead<nfse::TXMLConsultarLoteRpsEnvio>(bytes);
    openAndRead<nfse::TXMLConsultarLoteRpsResposta>(bytes);
    openAndRead<nfse::TXMLConsultarSituacaoLoteRpsEnvio>(bytes);
    openAndRead<nfse::TXMLConsultarSituacaoLoteRpsResposta>(bytes);
    return 0;
}
