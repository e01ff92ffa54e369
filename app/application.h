// What the player's application object needs before the window opens: its
// name for the reader's settings (~/.config/pua/pua-player.conf), its icon,
// Qt's own texts in the language of the reader's locale, numbers as quest
// code writes them everywhere, how the page's view is drawn, and a quiet
// terminal.
//
// Nothing here fails: a translation that is not installed leaves Qt's
// English texts, and settings that cannot be read are the defaults.
#ifndef PUA_APP_APPLICATION_H_
#define PUA_APP_APPLICATION_H_

#include <QIcon>
#include <QLocale>

namespace pua {

// Lets only warnings and errors of Qt and the browser engine reach the
// terminal; their informational lines are dropped (QT_LOGGING_RULES can
// still ask for them). Call first thing in main().
void QuietInformationalLog();

// Chooses how the window draws the browser's view, before the application
// object exists. Where the machine has no GPU (no render node of the kernel's
// to draw with), OpenGL would be drawn by the processor anyway, and drawing
// the view through it costs the player most of its processor time a move
// (the frame uploaded, composited and read back by a software rasteriser):
// there the view is drawn with Qt Quick's software renderer, the browser's
// frames straight into the window. QT_QUICK_BACKEND or QSG_RHI_BACKEND in
// the environment still choose for themselves. Returns whether it chose the
// software renderer.
bool ChooseViewDrawing();

// The organisation and application names (for QSettings), the desktop
// file's name and the window icon.
void NameApplication();

// Removes a settings file (the player's, its organisation's, Qt's own
// dialogs') that is no file: a FIFO, a socket, a device, or a link to one.
// QSettings would wait on a FIFO for a writer, or read a device without end,
// before any window showed. As with a damaged file, the player then starts
// with its defaults and writes its settings anew; such a file holds no
// settings to lose. Call after NameApplication, before anything reads the
// settings.
void RemoveSettingsThatAreNoFiles();

// Installs Qt's translations (its dialogs, buttons and the page's context
// menu) for `locale` into the application; returns whether Qt's own base
// texts were found for it. Call after the application object exists.
bool InstallQtTranslations(const QLocale& locale);

// Makes the C library write and read numbers, and order strings, as the "C"
// locale does whatever the reader's locale says. Lua formats and reads
// numbers through it and compares strings with strcoll: without this a quest
// would print "1,5" and sort "a" before "B" under a Russian locale, as
// pua-play does not, and a journal would replay otherwise in the other
// player. Call right after the application object is made (which sets the
// process's locale from the environment).
void UseCLocaleForQuestCode();

// Installs the player's own texts for `locale`: they are written in Russian,
// and an English locale gets them in English (the fixed captions of the
// window, "Файл", "Открыть", and the error report's texts stay as they
// are). Returns whether a translation was installed.
bool InstallPlayerTranslation(const QLocale& locale);

// The player's icon, from the icon theme when installed there.
QIcon PlayerIcon();

}  // namespace pua

#endif  // PUA_APP_APPLICATION_H_
