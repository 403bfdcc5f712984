// nfse xml: the XML layer as a whole process, so that it can run beside xmllint.
#include "platform/files/files.h"
#include "platform/xml/c14n.h"
#include "platform/xml/parser.h"
#include "platform/xml/writer.h"
#include "tools/nfse/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// The same text serves --help on standard output and every usage error on standard error.
constexpr const char* kHelp =
    "usage: nfse xml c14n [--with-comments] [--element NAME] FILE\n"
    "       nfse xml resave IN OUT\n"
    "\n"
    "c14n writes the Canonical XML 1.0 form of FILE to standard output: of the whole document, or\n"
    "of the first element whose local name is NAME as a document subset.\n"
    "resave loads IN and writes it to OUT as the signing library saves a document: ISO-8859-1,\n"
    "declaration rewritten, empty elements as \"/>\", nothing added.\n"
    "exit codes: 0 success, 1 bad input or a file that cannot be read or written, 2 usage error\n";

// Returning kExitUsage lets each parsing branch end with "return usage();".
int usage() {
    std::fputs(kHelp, stderr);
    return kExitUsage;
}

// The first element in document order whose local name is `name`.
xml::Node findElement(xml::Document& document, std::string_view name) {
    // Walks the tree in document order without recursion: it descends into an element's first
    // child, otherwise climbs through parents until one has a next sibling. For <a><b/><c/></a>
    // and the name "c", it visits a, then b, finds b's sibling c and returns it.
    xml::Node node = document.node().firstChild();
    while (node) {
        if (node.isElement() && node.localName() == name) return node;
        if (node.isElement() && node.firstChild()) {
            node = node.firstChild();
            continue;
        }
        // The walk ends when this climb reaches a null node, and the function then returns the
        // empty node.
        while (node && !node.nextSibling())
            node = node.parent();
        if (node) node = node.nextSibling();
    }
    return {};
}

int c14n(int argc, char** argv) {
    xml::C14nOptions options;
    std::string_view element;
    const char* path = nullptr;
    // Arguments are read left to right. One bare argument names the file. A second bare argument,
    // an unknown option, or --element given last with no name is a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--with-comments") {
            options.withComments = true;
        } else if (arg == "--element" && i + 1 < argc) {
            // The name is taken even if it starts with "--", and a later --element replaces an
            // earlier one.
            element = argv[++i];
        } else if (!arg.starts_with("--") && !path) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();
    // Parse failures are not caught here; they leave c14n as exceptions.
    auto document = xml::parseFile(path);
    if (!element.empty()) {
        // The found element becomes the apex of the subset. Without --element, options.apex is
        // left untouched.
        options.apex = findElement(*document, element);
        if (!options.apex) {
            // %.*s with an explicit length is used because a string_view need not end in a NUL.
            std::fprintf(stderr, "nfse xml c14n: no element '%.*s' in %s\n", static_cast<int>(element.size()),
                         element.data(), path);
            return kExitFailure;
        }
    }
    const std::string canonical = xml::canonicalize(*document, options);
    // A short write or a failed flush throws instead of returning success, so a truncated
    // canonical form is never reported as complete.
    if (std::fwrite(canonical.data(), 1, canonical.size(), stdout) != canonical.size() ||
        std::fflush(stdout) != 0)
        throw std::runtime_error(std::string("writing the standard output: ") + std::strerror(errno));
    return kExitOk;
}

int resave(int argc, char** argv) {
    // IN and OUT must both be present, since argv[0] here is the subcommand's own name.
    if (argc != 3) return usage();
    auto document = xml::parseFile(argv[1]);
    files::replace(argv[2], xml::writeLatin1(*document));
    return kExitOk;
}

} // namespace

int runXml(int argc, char** argv) {
    // argv[1] names the subcommand. Each handler receives the arguments shifted by one.
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    // Help asked for explicitly goes to standard output with success; every other misuse goes to
    // standard error with kExitUsage.
    if (command == "--help" || command == "-h") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (command == "c14n") return c14n(argc - 1, argv + 1);
    if (command == "resave") return resave(argc - 1, argv + 1);
    return usage();
}
