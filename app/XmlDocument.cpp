/*
 * Loads, saves and edits pugixml documents, turning failures into EXmlError. Loading from a file
 * goes through the in-memory parser, so both report errors alike. Saving builds the whole text in
 * memory first and touches the disk only afterwards.
 */
#include "app/XmlDocument.h"

#include <QFile>
#include <QSaveFile>
#include <sstream>

namespace trx {

namespace {

// The default options drop the XML declaration; keeping it as a node lets a loaded document be
// saved with it.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration;

// Line and column (both from 1) of a byte offset.
void LineColumn(const QByteArray& text, ptrdiff_t offset, int& line, int& column) {
    line = 1;
    column = 1;
    const qsizetype end = std::min<qsizetype>(std::max<ptrdiff_t>(offset, 0), text.size());
    for (qsizetype i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

} // namespace

void XmlLoadText(pugi::xml_document& doc, const QByteArray& text, const QString& sourceName) {
    doc.reset();
    const pugi::xml_parse_result result =
        doc.load_buffer(text.constData(), size_t(text.size()), kParseOptions);
    if (result)
        return;
    int line = 0, column = 0;
    LineColumn(text, result.offset, line, column);
    // A failed parse can leave the part read so far in doc.
    doc.reset();
    throw EXmlError(QStringLiteral("\"%1\" is not a well-formed XML document: %2 at line %3, column %4.")
                        .arg(sourceName, QString::fromUtf8(result.description()))
                        .arg(line)
                        .arg(column)
                        .toStdString());
}

void XmlLoadFile(pugi::xml_document& doc, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Without this, doc would still hold its earlier content after a failed open.
        doc.reset();
        throw EXmlError(
            QStringLiteral("Cannot read \"%1\": %2.").arg(path, file.errorString()).toStdString());
    }
    XmlLoadText(doc, file.readAll(), path);
}

void XmlSaveFile(const pugi::xml_document& doc, const QString& path) {
    std::ostringstream out;
    // format_no_declaration only stops pugixml from adding a declaration of its own; one held as a
    // node in doc is still written.
    doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    const std::string text = out.str();
    QSaveFile file(path);
    // QSaveFile writes a temporary file beside the target, syncs it and renames it over the target.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        // Read before cancelWriting, so the message tells of the step that failed.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw EXmlError(QStringLiteral("Cannot write \"%1\": %2.").arg(path, reason).toStdString());
    }
}

void XmlNewDocument(pugi::xml_document& doc, const char* rootName) {
    doc.reset();
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    doc.append_child(rootName);
}

// A null parent gives a null node, so lookups can be chained without checks.
pugi::xml_node childOrAppend(pugi::xml_node parent, const char* name) {
    if (!parent)
        return {};
    pugi::xml_node child = parent.child(name);
    return child ? child : parent.append_child(name);
}

QString XmlAttr(pugi::xml_node node, const char* name) {
    return QString::fromUtf8(node.attribute(name).value());
}

void XmlSetAttr(pugi::xml_node node, const char* name, const QString& value) {
    pugi::xml_attribute attr = node.attribute(name);
    if (!attr)
        attr = node.append_attribute(name);
    // pugixml copies the text, so the temporary UTF-8 array may go at the end of the statement.
    attr.set_value(value.toUtf8().constData());
}

pugi::xml_node XmlRoot(const pugi::xml_document& doc) {
    return doc.document_element();
}

QString NormaliseStoredPath(const QString& path) {
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

} // namespace trx
