#include "library/WindowStyle.h"

#include <QListWidget>
#include <QTest>

class TestWindowStyle : public QObject {
    Q_OBJECT
private slots:
    void selindexLastSelected();
};

void TestWindowStyle::selindexLastSelected()
{
    QListWidget list;
    QCOMPARE(selindex(&list), -1);
    list.addItems({"a", "b", "c"});
    list.setSelectionMode(QAbstractItemView::MultiSelection);
    QCOMPARE(selindex(&list), -1);
    list.item(0)->setSelected(true);
    list.item(2)->setSelected(true);
    QCOMPARE(selindex(&list), 2);
}

QTEST_MAIN(TestWindowStyle)
#include "tst_windowstyle.moc"
