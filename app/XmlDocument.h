#pragma once
// The XML layer of the profile documents and list files: pugixml keeps elements and attributes in
// the order it read them, so a document saved back differs only where we changed it.

#include <QString>
#include <pugixml.hpp>
#include <stdexcept>

namespace trx {

// A document that cannot be read or written; the text names the file and, for a parse error, the
// line and column.
class EXmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the file into doc (declaration kept). Throws EXmlError when the file cannot be read or is
// not well-formed; doc is left empty then.
void XmlLoadFile(pugi::xml_document& doc, const QString& path);
// The same for a document held in memory; sourceName names it in error texts.
void XmlLoadText(pugi::xml_document& doc, const QByteArray& text, const QString& sourceName);
// Writes the document atomically (temporary file beside the target, synced, renamed): a crash leaves
// either the old file or the new one. Two-space indent, LF. Throws EXmlError on failure.
void XmlSaveFile(const pugi::xml_document& doc, const QString& path);
// Makes doc a new document: the utf-8 declaration and an empty root element.
void XmlNewDocument(pugi::xml_document& doc, const char* rootName);

// Finds the first child element of that name or appends an empty one, so that a missing element
// reads as empty and becomes part of the document.
pugi::xml_node childOrAppend(pugi::xml_node parent, const char* name);
// The attribute's text; "" when the node or the attribute is missing.
QString XmlAttr(pugi::xml_node node, const char* name);
// Sets the attribute's text, keeping its place; a new attribute is appended last.
void XmlSetAttr(pugi::xml_node node, const char* name, const QString& value);
// The first child element of the document.
pugi::xml_node XmlRoot(const pugi::xml_document& doc);

// Stored relative paths use '/'; older lists may hold '\'. Both read the same.
QString NormaliseStoredPath(const QString& path);

} // namespace trx
