/*
 * Serves the replies grid from a list of ReplyKey. setListing swaps the keys, and each shown field
 * is read through m_cache, which calls Replies::Fetch for a block of keys at a time.
 * KeyedListingModel supplies the headers, the tick column and the selection; this class adds the
 * field columns and the opted-out mark.
 */
#include "replies/replies_model.h"

#include <QColor>

using namespace Qt::StringLiterals;

RepliesModel::RepliesModel(Replies& replies, QObject* parent)
    : KeyedListingModel({u"选择"_s, u"手机号码"_s, u"姓名"_s, u"端口"_s, u"回复时间"_s, u"回内容"_s}, parent),
      m_replies(replies), m_cache([this](const QList<ReplyKey>& keys) { return m_replies.Fetch(keys); })
{
}

void RepliesModel::setListing(QList<ReplyKey> keys)
{
    beginResetModel();
    m_keys = std::move(keys);
    // Clearing the cache stops rows cached for the old listing from being served at the same
    // positions of the new one.
    m_cache.clear();
    resetSelection(m_keys.size());
    endResetModel();
    // Emitted after the reset, so the counter shows the cleared selection of the new listing.
    emitSelectedCount();
}

ReplyRow RepliesModel::rowAt(int row) const
{
    return m_cache.at(m_keys, row);
}

QVariant RepliesModel::data(const QModelIndex& index, int role) const
{
    // Opted-out senders are marked, so nobody answers them by mistake.
    if (role == Qt::ForegroundRole && index.isValid() && index.column() == Number)
        return rowAt(index.row()).optedOut ? QVariant(QColor(0xc0, 0x1c, 0x1c)) : QVariant();
    return KeyedListingModel::data(index, role);
}

QVariant RepliesModel::fieldData(int row, int column, int role) const
{
    const ReplyRow& reply = m_cache.at(m_keys, row);
    switch (column) {
    case Number:
        if (reply.optedOut)
            return role == Qt::ToolTipRole ? u"%1（已退订）"_s.arg(reply.mobno) : u"%1 [退订]"_s.arg(reply.mobno);
        return reply.mobno;
    case Name:
        return reply.tname;
    case Port:
        return reply.msp;
    case Time:
        return reply.intime;
    case Message:
        return reply.msg;
    default:
        return {};
    }
}
