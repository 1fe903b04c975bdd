// picgen: renders the program's pictures from the SVG sources in art/ at build time.
//
// Adding a picture:
//  1. Draw art/<name>.svg at the picture's pixel size (width/height attributes), cells at their pixel
//     positions, 1-px strokes on the pixel grid (x.5 coordinates), words in DejaVu Sans Bold.
//     Write colours as palette names, never as hex: fill="@panel", stroke="@frame" (names below).
//  2. Add one line to art/pictures.txt:
//         <install|form> <name>.svg <output> [states] [nowhite] [key=value ...]
//     install: <output> is relative to the staged bin/ folder (skin/icon/profile_bg.png, vhook/x.gif).
//     form:    <output> becomes the Qt resource ":/forms/<output>" (built into trx_controls).
//     The extension chooses the format: .png, .jpg, .bmp (24-bit) or .gif.
//     states 2, 3 or 4 renders the SVG once per button state into <base>_normal, _over, then
//     _click and (with 4) _disabled; the SVG then uses @face, @glyph, @edge and @shift (0, or 1 when clicked:
//     transform="translate(@shift,@shift)" moves the glyph 1 px down-right).
//     nowhite turns every pure #FFFFFF pixel into #FEFEFE (white is the colour key of icons).
//     key=value defines @key for that line; a value may name a palette colour (glyph=@start), and
//     such a glyph still turns grey in the disabled state. Values hold no blanks: write path data
//     with commas (icon=M10,4v12M4,10h12) and use ~ for a blank in words (label=Save~As).
//     One SVG can so serve as the template of many pictures (the profile icons are one template).
//  3. Build: CMake reruns picgen whenever art/ changes. Rendered pictures are never committed.
//
// Usage: picgen --manifest FILE --art DIR --install DIR --forms DIR --qrc FILE [--stamp FILE]

#include "GifWriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMap>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextStream>
#include <cstdio>

namespace {

// The one palette of every picture.
const QMap<QString, QString>& palette() {
    static const QMap<QString, QString> p = {
        {"list", "#F1F5F9"},       {"frame", "#A6CAF0"}, {"selected", "#29A5D6"}, {"hot", "#B8D7FA"},
        {"panel", "#D9E6F9"},      {"ink", "#1E2A36"},   {"deep", "#1C6E9E"},     {"disabled", "#8A96A3"},
        {"disabledbg", "#E3E8EE"}, {"start", "#3A9A5B"}, {"stop", "#C8453B"},     {"pause", "#D99A2B"},
        {"white", "#FFFFFF"},
    };
    return p;
}

const char* const kStateNames[] = {"normal", "over", "click", "disabled"};

struct Entry {
    QString kind;
    QString source;
    QString output;
    int states = 1;
    bool noWhite = false;
    QMap<QString, QString> vars;
    int line = 0;
};

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "picgen: %s\n", qPrintable(message));
    std::exit(1);
}

QList<Entry> readManifest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("cannot read %1").arg(path));
    QList<Entry> entries;
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")));
        if (words.size() < 3 || (words[0] != "install" && words[0] != "form"))
            fail(QStringLiteral("%1:%2: expected <install|form> <svg> <output> ...").arg(path).arg(lineNo));
        Entry e{words[0], words[1], words[2], 1, false, {}, lineNo};
        for (int i = 3; i < words.size(); ++i) {
            const QString& w = words[i];
            bool isNumber = false;
            const int n = w.toInt(&isNumber);
            if (isNumber && n >= 1 && n <= 4)
                e.states = n;
            else if (w == "nowhite")
                e.noWhite = true;
            else if (w.contains('='))
                e.vars.insert(w.section('=', 0, 0), w.section('=', 1));
            else
                fail(QStringLiteral("%1:%2: unknown word \"%3\"").arg(path).arg(lineNo).arg(w));
        }
        entries.append(e);
    }
    return entries;
}

QMap<QString, QString> bindings(const Entry& e, int state) {
    QMap<QString, QString> b = palette();
    const auto& p = palette();
    b["face"] = state == 1 ? p["hot"] : state == 2 ? p["selected"] : p["panel"];
    b["glyph"] = p["ink"];
    b["edge"] = state == 0 ? p["frame"] : p["deep"];
    b["shift"] = state == 2 ? "1" : "0";
    for (auto it = e.vars.cbegin(); it != e.vars.cend(); ++it) {
        QString v = it.value();
        if (v.startsWith('@')) {
            if (!p.contains(v.mid(1)))
                fail(QStringLiteral("line %1: no palette colour \"%2\"").arg(e.line).arg(v));
            v = p[v.mid(1)];
        }
        b[it.key()] = v.replace('~', ' ').toHtmlEscaped();
    }
    if (state == 3) {
        b["face"] = p["disabledbg"];
        b["glyph"] = p["disabled"];
        b["edge"] = p["disabled"];
    }
    return b;
}

QByteArray substitute(const QString& svg, const QMap<QString, QString>& b, const QString& where) {
    static const QRegularExpression token(QStringLiteral("@([a-z][a-z0-9_]*)"));
    QString out;
    qsizetype last = 0;
    auto it = token.globalMatch(svg);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(1);
        if (!b.contains(name))
            fail(QStringLiteral("%1: unknown name @%2").arg(where, name));
        out += svg.mid(last, m.capturedStart() - last);
        out += b[name];
        last = m.capturedEnd();
    }
    out += svg.mid(last);
    return out.toUtf8();
}

QImage render(const QByteArray& svg, const QString& where) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        fail(QStringLiteral("%1: not a valid SVG").arg(where));
    const QSize size = renderer.defaultSize();
    if (size.isEmpty())
        fail(QStringLiteral("%1: no picture size").arg(where));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void removeWhite(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((row[x] & 0xFFFFFFu) == 0xFFFFFFu)
                row[x] = (row[x] & 0xFF000000u) | 0xFEFEFEu;
    }
}

bool opaque(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

// Writes only when the bytes differ, so unchanged pictures keep their time stamps.
void save(const QImage& image, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString temp = path + ".tmp";
    bool ok = false;
    if (suffix == "gif") {
        ok = WriteGif(image, temp);
    } else if (suffix == "bmp") {
        ok = image.convertToFormat(QImage::Format_RGB888).save(temp, "BMP");
    } else if (suffix == "jpg" || suffix == "jpeg") {
        ok = image.convertToFormat(QImage::Format_RGB32).save(temp, "JPEG", 95);
    } else if (suffix == "png") {
        ok = (opaque(image) ? image.convertToFormat(QImage::Format_RGB32) : image).save(temp, "PNG");
    } else {
        fail(QStringLiteral("%1: unknown picture format").arg(path));
    }
    if (!ok)
        fail(QStringLiteral("cannot write %1").arg(path));
    QFile fresh(temp);
    QFile old(path);
    if (fresh.open(QIODevice::ReadOnly) && old.open(QIODevice::ReadOnly) &&
        fresh.readAll() == old.readAll()) {
        fresh.close();
        QFile::remove(temp);
        return;
    }
    fresh.close();
    old.close();
    QFile::remove(path);
    if (!QFile::rename(temp, path))
        fail(QStringLiteral("cannot write %1").arg(path));
}

QString stateOutput(const QString& output, int state) {
    const QFileInfo info(output);
    const QString dir = info.path() == "." ? QString() : info.path() + '/';
    return dir + info.completeBaseName() + '_' + kStateNames[state] + '.' + info.suffix();
}

void writeIfChanged(const QString& path, const QByteArray& bytes) {
    QFile old(path);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes)
        return;
    old.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

} // namespace

int main(int argc, char** argv) {
    // Text in the pictures needs the font machinery; no window is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QMap<QString, QString> args;
    const QStringList argList = app.arguments();
    for (int i = 1; i + 1 < argList.size(); i += 2)
        args.insert(argList[i], argList[i + 1]);
    for (const char* need : {"--manifest", "--art", "--install", "--forms", "--qrc"})
        if (!args.contains(need))
            fail(QStringLiteral("missing %1").arg(need));

    const QList<Entry> entries = readManifest(args["--manifest"]);
    QStringList formFiles;
    for (const Entry& e : entries) {
        const QString svgPath = QDir(args["--art"]).filePath(e.source);
        QFile svgFile(svgPath);
        if (!svgFile.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read %1").arg(svgPath));
        const QString svg = QString::fromUtf8(svgFile.readAll());
        const QString root = e.kind == "install" ? args["--install"] : args["--forms"];
        for (int s = 0; s < (e.states == 1 ? 1 : e.states); ++s) {
            const int state = e.states == 1 ? 0 : s;
            const QString output = e.states == 1 ? e.output : stateOutput(e.output, state);
            const QString where = QStringLiteral("%1 (%2)").arg(e.source, output);
            QImage image = render(substitute(svg, bindings(e, state), where), where);
            if (e.noWhite)
                removeWhite(image);
            save(image, QDir(root).filePath(output));
            if (e.kind == "form")
                formFiles.append(output);
        }
    }

    QByteArray qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/forms\">\n";
    for (const QString& f : formFiles)
        qrc += QStringLiteral("  <file alias=\"%1\">%2</file>\n")
                   .arg(f.toHtmlEscaped(), QDir(args["--forms"]).absoluteFilePath(f).toHtmlEscaped())
                   .toUtf8();
    qrc += "</qresource>\n</RCC>\n";
    writeIfChanged(args["--qrc"], qrc);
    if (args.contains("--stamp")) {
        // Always rewritten: its time stamp tells the build that the pictures are current.
        QFile stamp(args["--stamp"]);
        if (!stamp.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("cannot write %1").arg(args["--stamp"]));
        stamp.write(QByteArray::number(qsizetype(formFiles.size())) + " form pictures\n");
    }
    return 0;
}
