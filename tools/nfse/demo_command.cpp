// nfse demo: the furthest road the toolkit can walk so far, each step said as it is done.
#include "platform/xml/c14n.h"
#include "platform/xml/parser.h"
#include "platform/xml/writer.h"
#include "tools/nfse/commands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

constexpr std::string_view kNfseNamespace = "http://www.abrasf.org.br/nfse.xsd";

struct Rps {
    const char* id;
    const char* numero;
    const char* discriminacao;
    const char* valor;
};

// Appends <name>text</name> (or an empty element) in the message namespace.
xml::Node add(xml::Node parent, std::string_view name, std::string_view text = {}) {
    // The element is created in the message namespace. setValue is skipped for empty text, which
    // leaves an empty element.
    xml::Node child = parent.appendChild(parent.document().createElement(name, kNfseNamespace));
    if (!text.empty())
        child.setValue(text);
    return child;
}

void composeRps(xml::Node listaRps, const Rps& rps) {
    // Each RPS is an Rps element wrapping InfRps, which carries the Id attribute. The remaining
    // children are appended in the fixed order below.
    xml::Node inf = add(add(listaRps, "Rps"), "InfRps");
    inf.setAttribute("Id", rps.id);
    xml::Node identificacao = add(inf, "IdentificacaoRps");
    add(identificacao, "Numero", rps.numero);
    add(identificacao, "Serie", "A1");
    add(identificacao, "Tipo", "1");
    add(inf, "DataEmissao", "2024-05-02T10:30:00");
    add(inf, "NaturezaOperacao", "1");
    add(inf, "OptanteSimplesNacional", "2");
    add(inf, "IncentivadorCultural", "2");
    add(inf, "Status", "1");
    xml::Node servico = add(inf, "Servico");
    xml::Node valores = add(servico, "Valores");
    add(valores, "ValorServicos", rps.valor);
    add(valores, "IssRetido", "2");
    add(servico, "ItemListaServico", "14.01");
    add(servico, "Discriminacao", rps.discriminacao);
    add(servico, "CodigoMunicipio", "3106200");
    xml::Node prestador = add(inf, "Prestador");
    add(prestador, "Cnpj", "99999999000191");
    add(prestador, "InscricaoMunicipal", "1733160024");
}

std::unique_ptr<xml::Document> composeBatch() {
    auto document = std::make_unique<xml::Document>();
    // The document gets an explicit version 1.0, UTF-8 XML declaration.
    document->declaration() = {true, "1.0", "UTF-8", ""};
    xml::Node root = document->node().appendChild(document->createElement("EnviarLoteRpsEnvio", kNfseNamespace));
    // The message namespace is declared as the default on the root, the same namespace every
    // element below is created in.
    root.declareNamespace("", kNfseNamespace);
    xml::Node lote = add(root, "LoteRps");
    lote.setAttribute("Id", "lote1");
    lote.setAttribute("versao", "1.00");
    add(lote, "NumeroLote", "1");
    add(lote, "Cnpj", "99999999000191");
    add(lote, "InscricaoMunicipal", "1733160024");
    add(lote, "QuantidadeRps", "2");
    xml::Node lista = add(lote, "ListaRps");
    // The descriptions contain accented letters and '&', which the UTF-8, Latin-1 and canonical
    // forms written below each have to encode.
    composeRps(lista, {"rps1", "1", "Manutenção de equipamentos & peças", "1500.00"});
    composeRps(lista, {"rps2", "2", "Instalação elétrica (ação corretiva)", "320.50"});
    return document;
}

// Steps are numbered by the caller and printed one per line as "N. text".
void step(int number, const std::string& text) { std::printf("%d. %s\n", number, text.c_str()); }

} // namespace

int runDemo(int argc, char** argv) {
    std::filesystem::path folder;
    // Only two forms are accepted: exactly "--dir FOLDER", or no arguments at all. Anything else
    // returns the usage exit code 2.
    if (argc == 3 && std::string_view(argv[1]) == "--dir") {
        folder = argv[2];
        std::filesystem::create_directories(folder);
    } else if (argc == 1) {
        // mkdtemp rewrites the trailing XXXXXX in place, so after the call pattern names the
        // folder it created.
        std::string pattern = (std::filesystem::temp_directory_path() / "nfse-demo-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a work folder in " +
                                     std::filesystem::temp_directory_path().string());
        folder = pattern;
    } else {
        std::fprintf(stderr, "usage: nfse demo [--dir FOLDER]\n");
        return kExitUsage;
    }
    std::printf("nfse demo: the road of an RPS batch as far as the toolkit walks it today.\n"
                "Files go to %s\n\n",
                folder.c_str());

    // The batch exists only in memory until step 2 writes it.
    auto composed = composeBatch();
    step(1, "Composed an EnviarLoteRpsEnvio in memory: LoteRps Id=\"lote1\" with 2 RPS, namespace " +
                std::string(kNfseNamespace) + ".");

    const std::string modelPath = (folder / "EnviarLoteRpsEnvio.xml").string();
    const std::string utf8 = xml::writeUtf8(*composed);
    writeFile(modelPath, utf8);
    step(2, "Wrote it as the message model saves it (UTF-8 with its declaration): " + modelPath + ", " +
                std::to_string(utf8.size()) + " bytes.");

    // Steps 3 to 5 work on the document reparsed from disk, not on the composed one, so they show
    // what the parser makes of the written file.
    auto reloaded = xml::parseFile(modelPath);
    // The lookup is namespace-aware: a LoteRps outside the message namespace would not be found.
    xml::Node lote = reloaded->root().firstChildElement("LoteRps", kNfseNamespace);
    if (!lote)
        throw std::runtime_error("the reloaded batch has no LoteRps");
    step(3, "Reloaded it with the parser: root " + std::string(reloaded->root().qualifiedName()) + ", LoteRps Id=\"" +
                lote.attribute("Id").value() + "\".");

    const std::string signingPath = (folder / "EnviarLoteRpsEnvio-latin1.xml").string();
    // The Latin-1 form is written from the reloaded document.
    const std::string latin1 = xml::writeLatin1(*reloaded);
    writeFile(signingPath, latin1);
    step(4, "Saved it as the signing context will write it back (ISO-8859-1, declaration rewritten, "
            "no line break added): " +
                signingPath + ", " + std::to_string(latin1.size()) + " bytes; it begins " +
                latin1.substr(0, latin1.find("?>") + 2) + ".");

    xml::C14nOptions options;
    // Setting the apex limits canonicalization to the LoteRps subtree instead of the whole
    // document.
    options.apex = lote;
    const std::string canonical = xml::canonicalize(*reloaded, options);
    step(5, "Canonical XML 1.0 of LoteRps, the octets a batch signature digests (" +
                std::to_string(canonical.size()) + " bytes, UTF-8):");
    std::printf("%s\n\n", canonical.c_str());
    std::printf("Next on this road: signing LoteRps and sending the batch; they are not built yet.\n");
    return kExitOk;
}
