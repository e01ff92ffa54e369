// Helpers of the GUI tests over the player's save files: clearing the
// autosaves away, and counting a save's events.
#ifndef PUA_TESTS_APP_SAVES_SUPPORT_H_
#define PUA_TESTS_APP_SAVES_SUPPORT_H_

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstddef>

#include "engine/session/journal.h"

namespace pua::testing {

// Every autosave of the player's data folder `folder`, and what lies beside
// them (locks, a directory in a file's place), removed.
inline void RemoveAutosaves(const QString& folder) {
  QDir data(folder);
  for (const QString& name : data.entryList({"autosave*"}, QDir::AllEntries | QDir::System)) {
    const QString path = data.filePath(name);
    if (QFileInfo(path).isDir())
      QDir(path).removeRecursively();
    else
      QFile::remove(path);
  }
}

// The events of the save `save`; a failure when it cannot be read.
inline size_t EventsIn(const QString& save) {
  try {
    return ReadJournalFile(QFile::encodeName(save).toStdString()).events.size();
  } catch (const JournalError& e) {
    ADD_FAILURE() << save.toStdString() << ": " << e.what();
    return 0;
  }
}

}  // namespace pua::testing

#endif  // PUA_TESTS_APP_SAVES_SUPPORT_H_
