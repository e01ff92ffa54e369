// The start page: what the window shows in place of the blank page when it
// starts without a quest. It is the player's own page, a widget of the
// window's, never a document of the browser page: no quest code sees it,
// and the quest's page after it behaves as without it.
//
// It offers, as one list of choices: "Продолжить «title», ход N" for each
// autosave the reader may continue (from its header alone), the recent
// quests with their games' titles and when they were last played,
// "Открыть квест…", and a line about dropping a quest file on the window.
// Keyboard as on a quest's page: the digits 1-9 and 0 choose the Nth
// choice, Tab and Shift+Tab go from one to the next, Enter and Space choose
// the one in focus; the first has the focus when the page shows.
//
// Nothing here fails: a save that cannot be read is not offered. The GUI
// thread only.
#ifndef PUA_APP_START_PAGE_H_
#define PUA_APP_START_PAGE_H_

#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "app/recent_quests.h"

QT_BEGIN_NAMESPACE
class QPushButton;
class QVBoxLayout;
QT_END_NAMESPACE

namespace pua {

class StartPage : public QWidget {
  Q_OBJECT

 public:
  explicit StartPage(QWidget* parent = nullptr);

  // Lays out the choices anew: the autosaves `autosaves` (paths), then the
  // quests `recent`.
  void Fill(const QStringList& autosaves, const std::vector<RecentQuests::Entry>& recent);
  // The choices, in order, for tests.
  const std::vector<QPushButton*>& choices() const { return choices_; }

 signals:
  void continueChosen(const QString& autosave);
  void questChosen(const QString& path);
  void openChosen();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPushButton* AddChoice(const QString& text, const QString& detail);

  QVBoxLayout* list_;
  std::vector<QPushButton*> choices_;
};

}  // namespace pua

#endif  // PUA_APP_START_PAGE_H_
