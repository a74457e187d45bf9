#pragma once
// The about window: name, version, what the program is and whose work it uses.

#include <QWidget>

class TAboutBox1 : public QWidget {
    Q_OBJECT
public:
    TAboutBox1();
    void Button1Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_close;
};
