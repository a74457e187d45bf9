#pragma once
// The browse list's rows: the entries of the last load as bytes, decoded for
// display only when a row is drawn, so a playlist of 65,536 entries costs
// a vector of strings and no widget items.

#include <QAbstractListModel>

#include <string>
#include <vector>

class EntryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const std::vector<std::string> &entries() const { return m_entries; }
    void setEntries(std::vector<std::string> entries);

private:
    std::vector<std::string> m_entries;
};
