/*
 * Checks the XML helpers through real files in temporary folders, mostly by comparing saved bytes
 * or error texts. The tests load or create a document, change it through the helpers and save it
 * again. Together they fix the output format, the positions given in parse errors, the way a save
 * replaces a file, and the separator used in stored paths.
 */
#include "app/XmlDocument.h"

#include "ProfileTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace trx;

namespace {

// Gives 0 when stat fails, for example because the file is missing.
ino_t Inode(const QString& path) {
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

TEST(XmlDocument, RoundTripKeepsOrderAndChangesOnlyWhatWasSet) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/doc.xml";
    // The attributes are out of alphabetical order on purpose, so sorting them would show. The
    // value mixes UTF-8 bytes, escaped & and <, and a bare >, which must come back unescaped.
    const QByteArray text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<Root>\n"
                            "  <Zeta b=\"2\" a=\"1\" c=\"bild-\xc3\xa4 &amp; &lt;x>\" />\n"
                            "  <Alpha Value=\"v\">\n"
                            "    <Inner />\n"
                            "  </Alpha>\n"
                            "  <Unknown keep=\"yes\" />\n"
                            "</Root>\n";
    WriteBytes(path, text);
    pugi::xml_document doc;
    XmlLoadFile(doc, path);
    XmlSaveFile(doc, path);
    EXPECT_EQ(ReadBytes(path).toStdString(), text.toStdString());

    // A set attribute keeps its place; a new one and a new element go last.
    const pugi::xml_node root = XmlRoot(doc);
    XmlSetAttr(root.child("Zeta"), "b", "20");
    XmlSetAttr(root.child("Zeta"), "d", "4");
    // childOrAppend adds the element, while reading its absent attribute gives an empty string and
    // adds nothing: the saved element is a bare <Missing />.
    EXPECT_EQ(XmlAttr(childOrAppend(root, "Missing"), "Value"), "");
    XmlSaveFile(doc, path);
    QByteArray expected = text;
    // The whole attribute run is replaced, so the comparison also proves that b stays first and d
    // goes last.
    expected.replace("b=\"2\" a=\"1\" c=\"bild-\xc3\xa4 &amp; &lt;x>\"",
                     "b=\"20\" a=\"1\" c=\"bild-\xc3\xa4 &amp; &lt;x>\" d=\"4\"");
    expected.replace("  <Unknown keep=\"yes\" />\n", "  <Unknown keep=\"yes\" />\n  <Missing />\n");
    EXPECT_EQ(ReadBytes(path).toStdString(), expected.toStdString());
    EXPECT_EQ(XmlAttr(root.child("Zeta"), "c"), QString::fromUtf8("bild-\xc3\xa4 & <x>"));
}

TEST(XmlDocument, NewDocumentIsDeclarationAndEmptyRoot) {
    QTemporaryDir dir;
    pugi::xml_document doc;
    XmlNewDocument(doc, "main");
    XmlSaveFile(doc, dir.path() + "/n.xml");
    EXPECT_EQ(ReadBytes(dir.path() + "/n.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<main />\n");
}

TEST(XmlDocument, MalformedDocumentNamesFileLineAndColumn) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/bad.xml";
    // Lines and columns count from 1. In the first case </main> meets the open profile element,
    // and column 3 is the m after "</"; in the second, column 8 is the 1 where a quote should
    // stand.
    const struct {
        QByteArray text;
        const char* where;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<main>\n  <profile a=\"1\">\n</main>\n", "line 4, column 3"},
        {"<main>\n  <p a=1/>\n</main>\n", "line 2, column 8"},
        {"", "line 1, column 1"},
    };
    for (const auto& c : cases) {
        WriteBytes(path, c.text);
        pugi::xml_document doc;
        try {
            XmlLoadFile(doc, path);
            ADD_FAILURE() << "accepted: " << c.text.constData();
        } catch (const EXmlError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path.toStdString()), std::string::npos) << what;
            EXPECT_NE(what.find(c.where), std::string::npos) << what;
        }
    }
    pugi::xml_document doc;
    // A file that doesn't exist raises the same exception type as a malformed one.
    EXPECT_THROW(XmlLoadFile(doc, dir.path() + "/none.xml"), EXmlError);
}

TEST(XmlDocument, SaveReplacesTheFileWholeAndReportsFailures) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/list.xml";
    pugi::xml_document doc;
    XmlNewDocument(doc, "main");
    XmlSaveFile(doc, path);
    // Taken before the second save, so that the two inodes can be compared.
    const ino_t before = Inode(path);
    XmlRoot(doc).append_child("profile");
    XmlSaveFile(doc, path);
    // A new file renamed over the old one: a crash mid-write can never leave half a list.
    EXPECT_NE(Inode(path), before);
    // Hidden files are listed too, so a temporary file left behind under a dot name would also
    // fail the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.xml"});

    try {
        XmlSaveFile(doc, dir.path() + "/missing/list.xml");
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const EXmlError& e) {
        // rfind with position 0 matches only at the start, so this is a prefix test; the reason
        // after the colon is left unchecked.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Cannot write \"" + dir.path().toStdString() + "/missing/list.xml\": ", 0),
                  0u)
            << e.what();
    }
}

TEST(XmlDocument, StoredPathsReadWithEitherSeparator) {
    EXPECT_EQ(NormaliseStoredPath("userdefined\\clip.xml"), "userdefined/clip.xml");
    EXPECT_EQ(NormaliseStoredPath("userdefined/clip.xml"), "userdefined/clip.xml");
}
