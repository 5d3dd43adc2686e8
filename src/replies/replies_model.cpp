#include "replies/replies_model.h"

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
    m_cache.clear();
    resetSelection(m_keys.size());
    endResetModel();
    emitSelectedCount();
}

ReplyRow RepliesModel::rowAt(int row) const
{
    return m_cache.at(m_keys, row);
}

QVariant RepliesModel::fieldData(int row, int column, int) const
{
    const ReplyRow& reply = m_cache.at(m_keys, row);
    switch (column) {
    case Number:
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
