// The selection window's browse list with a playlist's worth of rows: how
// long it takes to fill the list and have it painted, for the model-backed
// view the window uses and, beside it, for one widget item a row.
// bench_browse [ROWS] [ROUNDS]

#include "library/EntryListModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> entries(int rows)
{
    // As a .pls with a large NumberOfEntries gives them: a few named, the rest empty.
    std::vector<std::string> list(static_cast<std::size_t>(rows));
    for (int i = 0; i < std::min(rows, 400); ++i)
        list[static_cast<std::size_t>(i)] = "/music/Band " + std::to_string(i) + " - Tone " + std::to_string(i) + ".mp3";
    return list;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Fill>
double timed(QAbstractItemView &view, Fill fill)
{
    QElapsedTimer t;
    t.start();
    fill();
    view.repaint();
    QCoreApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 65536;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::vector<std::string> list = entries(rows);

    std::vector<double> model, widget;
    for (int r = 0; r < rounds; ++r) {
        QListView view;
        EntryListModel browse;
        view.setModel(&browse);
        view.setUniformItemSizes(true);
        view.resize(431, 147);
        view.show();
        QCoreApplication::processEvents();
        model.push_back(timed(view, [&] { browse.setEntries(list); }));

        QListWidget items;
        items.resize(431, 147);
        items.show();
        QCoreApplication::processEvents();
        widget.push_back(timed(items, [&] {
            for (const std::string &e : list)
                items.addItem(QString::fromStdString(e));
        }));
    }
    std::printf("%d rows, median of %d: model-backed view %.1f ms, one widget item a row %.1f ms\n", rows, rounds,
                median(model), median(widget));
    return 0;
}
