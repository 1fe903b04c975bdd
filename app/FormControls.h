#pragma once
// Controls placed as the form descriptions place them: a parent, an object name and a rectangle.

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
    return l;
}

} // namespace trx
