#pragma once
// Controls placed as the form descriptions place them: a parent, an object name and a rectangle.

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace trx {

template <class W> W* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    W* c = new W(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(x, y, w, h);
    return c;
}

// A one-line label: the forms give labels a height of 13.
inline QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, int w, const QString& text) {
    QLabel* l = Make<QLabel>(parent, name, x, y, w, 13);
    l->setText(text);
    // The forms were measured for a narrower face: a text too wide for its label takes the
    // condensed cut of the font rather than losing its last letters under the next control.
    if (l->fontMetrics().horizontalAdvance(text) > w) {
        QFont narrow = l->font();
        narrow.setStretch(QFont::SemiCondensed);
        l->setFont(narrow);
    }
    return l;
}

} // namespace trx
