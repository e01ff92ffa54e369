#include "view/browser/document_ops.h"

#include <QByteArray>
#include <QChar>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringView>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "text/cp1251.h"

namespace pua {

namespace {

// The most output one kept write holds, merged from writes that follow each
// other (a rebuilt document is sent no script much larger than a batch).
constexpr size_t kMergedWrite = 64 << 10;

QString Letter(PageOp kind) { return QString(QChar(static_cast<char>(kind))); }

QString Compact(const QJsonArray& array) {
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A JSON string literal (quotes included) of `text` (Windows-1251). The
// literal of two texts joined is the two literals joined, less the quotes
// between.
QString JsonString(std::string_view text) {
  const QString array = Compact(QJsonArray{QString::fromStdString(Cp1251ToUtf8(text))});
  return array.mid(1, array.size() - 2);
}

// ["q", literal, pictures]
QString QuietJson(const QString& literal, bool pictures) {
  return "[\"" + Letter(PageOp::kQuietWrite) + "\"," + literal + (pictures ? ",true]" : ",false]");
}

}  // namespace

QString FolderAddress(std::string_view folder) {
  QByteArray path = QByteArray::fromStdString(Cp1251ToUtf8(folder));
  if (!path.startsWith('/')) path.prepend('/');
  return QString::fromLatin1(QByteArray(page_words::kFiles.data(), page_words::kFiles.size()) +
                             QUrl::toPercentEncoding(path, "/"));
}

DocumentOp WriteOp(std::string html) {
  QString json =
      Compact(QJsonArray{Letter(PageOp::kWrite), QString::fromStdString(Cp1251ToUtf8(html))});
  return {PageOp::kWrite, std::move(json), std::move(html)};
}

DocumentOp FixOp(std::string folder) {
  QString json = Compact(QJsonArray{Letter(PageOp::kFixImages), FolderAddress(folder)});
  return {PageOp::kFixImages, std::move(json), std::move(folder)};
}

DocumentOp BareOp(PageOp kind) { return {kind, "[\"" + Letter(kind) + "\"]"}; }

DocumentOp PlaceOp(PageOp kind, size_t at) {
  return {kind, QString(R"(["%1",%2])").arg(Letter(kind)).arg(static_cast<qulonglong>(at)), {}, at};
}

DocumentOp AnswerOp(int report) {
  return {PageOp::kAnswer, QString(R"(["%1",%2])").arg(Letter(PageOp::kAnswer)).arg(report)};
}

std::vector<DocumentOp> PlanOps(ReplayPlan& plan, std::deque<DocumentOp>& pieces) {
  std::vector<DocumentOp> out;
  out.reserve(plan.ops.size());
  for (PlannedOp& op : plan.ops) {
    switch (op.kind) {
      case PageOp::kWrite: {
        DocumentOp write = WriteOp(std::move(op.markup));
        write.text = std::move(op.text);
        out.push_back(std::move(write));
        break;
      }
      case PageOp::kQuietWrite:
        out.push_back({PageOp::kQuietWrite, QuietJson(JsonString(op.markup), op.pictures),
                       std::move(op.text)});
        break;
      case PageOp::kFixImages:
        out.push_back(FixOp(std::move(op.text)));
        break;
      case PageOp::kCheckpoint:
        out.push_back(PlaceOp(PageOp::kCheckpoint, op.at));
        break;
      case PageOp::kPutAside: {
        // The journal keeps it as the write it stands for: the pieces,
        // joined.
        DocumentOp aside = BareOp(PageOp::kPutAside);
        aside.text = std::move(op.text);
        QString joined;
        const QString folder = plan.aside_folder ? '"' + FolderAddress(*plan.aside_folder) + '"'
                                                 : QStringLiteral("null");
        for (size_t i = 0; i < plan.pieces.size(); ++i) {
          const QString literal = JsonString(plan.pieces[i]);
          joined += QStringView(literal).mid(1, literal.size() - 2);
          pieces.push_back(
              {PageOp::kPiece, "[\"" + Letter(PageOp::kPiece) + "\"," + literal + ',' + folder +
                                   (i + 1 == plan.pieces.size() ? ",true]" : ",false]")});
        }
        aside.journal_json = QuietJson('"' + joined + '"', op.pictures);
        out.push_back(std::move(aside));
        break;
      }
      default:
        out.push_back(BareOp(op.kind));
        break;
    }
  }
  return out;
}

void PageJournal::Keep(DocumentOp op) {
  // An operation the document takes in a form of its own is kept as what it
  // stands for; what only shows the document (the reader's place, what was
  // put aside filled in) is not kept.
  if (!op.journal_json.isEmpty()) {
    op.json = std::move(op.journal_json);
    op.journal_json.clear();
    op.kind = PageOp::kQuietWrite;
  }
  const bool after_write = !ops_.empty() && ops_.back().kind == PageOp::kWrite;
  if (after_write && op.kind != PageOp::kWrite) ops_.back().json.squeeze();
  switch (op.kind) {
    case PageOp::kAnswer:
    case PageOp::kShowLastMove:
    case PageOp::kPiece:
      return;
    case PageOp::kQuietWrite:  // a write too, made quietly
    case PageOp::kWrite:
      if (closed_) {
        ops_.clear();
        held_.Reset();
      }
      closed_ = false;
      held_.NoteWrite(op.text);
      // A write's text is kept once, in what the journal holds: its length
      // stands for it until Take. Writes that follow each other are kept as
      // one (the document parses them as one), up to a size: a page of
      // thousands of moves keeps a few operations a move, not one a line.
      op.at = op.text.size();
      op.text = std::string();
      if (op.kind == PageOp::kWrite && !ops_.empty() && ops_.back().kind == PageOp::kWrite &&
          ops_.back().at + op.at <= kMergedWrite) {
        // ["w","A"] and ["w","B"] make ["w","AB"].
        DocumentOp& last = ops_.back();
        last.json.chop(2);
        last.json += QStringView(op.json).mid(6);
        last.at += op.at;
        return;
      }
      break;
    case PageOp::kClose:
      closed_ = true;
      break;
    case PageOp::kDisableLinks:
      held_.NoteDisable();
      break;
    case PageOp::kFixImages:
      held_.NoteFix(op.text);
      break;
    case PageOp::kCheckpoint:
      held_.NoteCheckpoint(op.at);
      break;
    case PageOp::kCutBack: {
      // What the journal wrote after the checkpoint is gone.
      auto mark = std::find_if(ops_.rbegin(), ops_.rend(), [&](const DocumentOp& o) {
        return o.kind == PageOp::kCheckpoint && o.at == op.at;
      });
      if (mark != ops_.rend()) ops_.erase(mark.base(), ops_.end());
      held_.NoteCutBack(op.at);
      break;
    }
    case PageOp::kPutAside:
      break;
  }
  ops_.push_back(std::move(op));
}

std::vector<DocumentOp> PageJournal::Take() {
  std::vector<DocumentOp> ops = std::move(ops_);
  // The writes' texts, back from what they wrote, in order.
  size_t from = 0;
  for (DocumentOp& op : ops) {
    if (op.kind != PageOp::kWrite && op.kind != PageOp::kQuietWrite) continue;
    op.text = held_.text.substr(from, op.at);
    from += op.at;
    op.at = 0;
  }
  Clear();
  return ops;
}

void PageJournal::Clear() {
  ops_.clear();
  closed_ = true;
  held_.Reset();
}

}  // namespace pua
