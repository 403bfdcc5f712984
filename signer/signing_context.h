// The signing context: the hidden form that holds one document while a call signs it, with the
// positional node list `tvXML` that the signing step uses as its index of the document.
#pragma once

#include "platform/xml/document.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sigilla {

struct TreeEntry {
    std::string caption;
    xml::Node node;
    int parent; // position of the parent entry, -1 for the document
};

class TfrmMain {
public:
    static constexpr const char* kName = "frmMain";
    static constexpr const char* kCaption = "NF-e";

    TfrmMain();

    // The file that load reads and save writes.
    std::string FileName;
    // Library-wide settings, set by the export frame before signing.
    int certificateIndex = -1;
    bool batch = false;
    // The selected entry of tvXML; a library call never selects one.
    int selected = -1;

    xml::Document& document() { return *m_document; }
    const std::vector<TreeEntry>& tvXML() const { return m_tree; }

    void RefreshTree();

    // Load: a file that cannot be opened is an error for the caller; a parsing failure shows
    // "Error: <message>" and leaves the nodes read before it.
    void prcCarregaXML();
    void btnLoadXMLClick() { prcCarregaXML(); }
    // The same from bytes already in memory (the text exports' round trip).
    void loadFromBytes(std::string_view bytes);

    // Save: the document in ISO-8859-1, replacing the file without ever leaving part of it. A failure to create or to
    // write is an error for the caller, after "Error: <message>" for a document that cannot be
    // written.
    void prcSalvaXML();
    void btnSaveXMLClick() { prcSalvaXML(); }
    std::string saveToBytes();

    int fncgetNode(std::string_view name, int start) const;
    void prcremoveNode(std::string_view name);

    bool prcAssinaXML();
    void btnSignClick(bool& signedOut) { signedOut = prcAssinaXML(); }

    void btnRemoveSignatureClick();

private:
    void addTreeNode(int parent, xml::Node node);

    std::unique_ptr<xml::Document> m_document;
    std::vector<TreeEntry> m_tree;
};

} // namespace sigilla
