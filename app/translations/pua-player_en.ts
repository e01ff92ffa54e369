<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru_RU">
<context>
    <name>pua</name>
    <message>
        <source>&lt;h3&gt;pua-player %1&lt;/h3&gt;&lt;p&gt;Проигрыватель текстовых квестов .pua.&lt;/p&gt;&lt;p&gt;%2&lt;br&gt;Qt %3 (собран с %4)&lt;br&gt;Chromium %5&lt;/p&gt;&lt;p&gt;Распространяется по лицензии MIT (файл LICENSE).&lt;/p&gt;</source>
        <translation>&lt;h3&gt;pua-player %1&lt;/h3&gt;&lt;p&gt;A player of .pua text quests.&lt;/p&gt;&lt;p&gt;%2&lt;br&gt;Qt %3 (built with %4)&lt;br&gt;Chromium %5&lt;/p&gt;&lt;p&gt;Distributed under the MIT license (the file LICENSE).&lt;/p&gt;</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>&amp;Режим автора</source>
        <translation>&amp;Author Mode</translation>
    </message>
    <message>
        <source>Ошибки и замечания</source>
        <translation>Errors and Notes</translation>
    </message>
    <message>
        <source>Панель &amp;ошибок</source>
        <translation>&amp;Problems Panel</translation>
    </message>
    <message>
        <source>Переменные</source>
        <translation>Variables</translation>
    </message>
    <message>
        <source>&amp;Переменные</source>
        <translation>&amp;Variables</translation>
    </message>
    <message>
        <source>Перейти к &amp;месту…</source>
        <translation>&amp;Go to Location…</translation>
    </message>
    <message>
        <source>О&amp;чистить панель ошибок</source>
        <translation>&amp;Clear Problems Panel</translation>
    </message>
    <message>
        <source>Ошибка Lua</source>
        <translation>Lua error</translation>
    </message>
    <message>
        <source>Нет места</source>
        <translation>No location</translation>
    </message>
    <message>
        <source>proc: нет места «%1»</source>
        <translation>proc: no location “%1”</translation>
    </message>
    <message>
        <source>ссылка ведёт в место «%1», которого нет</source>
        <translation>the link leads to the location “%1”, which does not exist</translation>
    </message>
    <message>
        <source>Перезагрузка</source>
        <translation>Reload</translation>
    </message>
    <message>
        <source>перезагружено, ошибок нет</source>
        <translation>reloaded, no errors</translation>
    </message>
    <message>
        <source>Воспроизведение остановлено на шаге %1 из %2</source>
        <translation>Replay stopped at step %1 of %2</translation>
    </message>
    <message>
        <source>: ссылки «%1» на странице больше нет. Остальные шаги будут воспроизведены после следующего сохранения, если она вернётся</source>
        <translation>: the link “%1” is no longer on the page. The other steps are replayed after the next save, if it comes back</translation>
    </message>
    <message>
        <source>Проверка: ошибка</source>
        <translation>Check: error</translation>
    </message>
    <message>
        <source>Проверка: предупреждение</source>
        <translation>Check: warning</translation>
    </message>
    <message>
        <source>Проверка: заметка</source>
        <translation>Check: note</translation>
    </message>
    <message>
        <source>Ещё замечаний этой проверки в строке: %1</source>
        <translation>More findings of this check on the line: %1</translation>
    </message>
    <message>
        <source>Ещё замечаний после первых %1: %2</source>
        <translation>More findings after the first %1: %2</translation>
    </message>
    <message>
        <source>Проверка квеста не удалась: %1</source>
        <translation>Checking the quest failed: %1</translation>
    </message>
    <message>
        <source>Проверка квеста (pua-check): замечаний нет</source>
        <translation>Quest check (pua-check): no findings</translation>
    </message>
    <message>
        <source>Проверка квеста (pua-check): ошибок %1, предупреждений %2</source>
        <translation>Quest check (pua-check): %1 errors, %2 warnings</translation>
    </message>
    <message>
        <source>, не показано ещё %1</source>
        <translation>, %1 more not shown</translation>
    </message>
    <message>
        <source>Перейти к месту</source>
        <translation>Go to Location</translation>
    </message>
    <message>
        <source>Место, как в ссылке на него:</source>
        <translation>The location, as a link to it names it:</translation>
    </message>
    <message>
        <source>&amp;Найти:</source>
        <translation>&amp;Find:</translation>
    </message>
    <message>
        <source>текст на странице</source>
        <translation>text on the page</translation>
    </message>
    <message>
        <source>Предыдущее (Shift+Enter)</source>
        <translation>Previous (Shift+Enter)</translation>
    </message>
    <message>
        <source>Следующее (Enter)</source>
        <translation>Next (Enter)</translation>
    </message>
    <message>
        <source>Закрыть (Esc)</source>
        <translation>Close (Esc)</translation>
    </message>
    <message>
        <source>Не найдено</source>
        <translation>Not found</translation>
    </message>
    <message>
        <source>%1 из %2</source>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>Назад</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Режим автора</source>
        <translation>Author mode</translation>
    </message>
    <message>
        <source>&amp;Недавние</source>
        <translation>&amp;Recent</translation>
    </message>
    <message>
        <source>В&amp;ыход</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>&amp;Найти на странице…</source>
        <translation>&amp;Find in Page…</translation>
    </message>
    <message>
        <source>&amp;О программе</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>Квест встретил ошибку и, возможно, не может продолжаться: %1</source>
        <translation>The quest met an error and may not go on: %1</translation>
    </message>
    <message>
        <source>Блок квеста выполняется слишком долго. Остановить сценарий? Если подождать, он продолжит работу, а вопрос повторится позже.</source>
        <translation>A block of the quest has been running too long. Stop the script? If you wait, it goes on, and you will be asked again later.</translation>
    </message>
    <message>
        <source>Сценарий на странице квеста выполняется слишком долго. Остановить его? Страница будет показана заново, без сценариев. Если подождать, вопрос повторится позже.</source>
        <translation>A script on the quest’s page has been running too long. Stop it? The page is shown again, without scripts. If you wait, you will be asked again later.</translation>
    </message>
    <message>
        <source>Сценарий квеста не отвечает.</source>
        <translation>The quest’s script does not respond.</translation>
    </message>
    <message>
        <source>Остановить</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Подождать</source>
        <translation>Wait</translation>
    </message>
    <message>
        <source>&amp;Игра</source>
        <translation>&amp;Game</translation>
    </message>
    <message>
        <source>&amp;Вид</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>&amp;Автор</source>
        <translation>A&amp;uthor</translation>
    </message>
    <message>
        <source>&amp;Справка</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Что</source>
        <translation>What</translation>
    </message>
    <message>
        <source>Место</source>
        <translation>Location</translation>
    </message>
    <message>
        <source>Строка</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>Сообщение</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>Текст строки</source>
        <translation>Line text</translation>
    </message>
    <message>
        <source>Щелчок копирует «%1» в буфер обмена</source>
        <translation>A click copies “%1” to the clipboard</translation>
    </message>
    <message>
        <source>вызвано из</source>
        <translation>called from</translation>
    </message>
    <message>
        <source>(пусто)</source>
        <translation>(empty)</translation>
    </message>
    <message>
        <source>&amp;Очистить список</source>
        <translation>&amp;Clear List</translation>
    </message>
    <message>
        <source>его последняя строка оборвана и пропущена</source>
        <translation>its last line was cut short and is left out</translation>
    </message>
    <message>
        <source>шагов: %1 из %2</source>
        <translation>steps: %1 of %2</translation>
    </message>
    <message>
        <source>файл квеста изменился</source>
        <translation>the quest file has changed</translation>
    </message>
    <message>
        <source>квест повёл себя иначе, чем при записи</source>
        <translation>the quest behaved otherwise than when it was recorded</translation>
    </message>
    <message>
        <source>файл квеста не читается</source>
        <translation>the quest file cannot be read</translation>
    </message>
    <message>
        <source>файл «%1», который читает квест, изменился</source>
        <translation>the file “%1”, which the quest reads, has changed</translation>
    </message>
    <message>
        <source>этот шаг на нынешнем тексте квеста сделать нельзя</source>
        <translation>this step cannot be made on the quest’s present text</translation>
    </message>
    <message>
        <source>сохранение открывает квест вне папки своего первого квеста</source>
        <translation>the save opens a quest outside the folder of its first quest</translation>
    </message>
    <message>
        <source>«%1» — не квест этого сохранения</source>
        <translation>“%1” is not a quest of this save</translation>
    </message>
    <message>
        <source>Воспроизведение остановлено на шаге %1 из %2: %3. Игра продолжается с того места, до которого оно дошло</source>
        <translation>Replay stopped at step %1 of %2: %3. The game goes on from where it got</translation>
    </message>
    <message>
        <source>файл «%1» не открывается</source>
        <translation>the file “%1” does not open</translation>
    </message>
    <message>
        <source>это не сохранение pua</source>
        <translation>it is not a pua save</translation>
    </message>
    <message>
        <source>сохранено более новой версией pua (формат %1; эта версия читает формат %2)</source>
        <translation>saved by a later version of pua (format %1; this version reads format %2)</translation>
    </message>
    <message>
        <source>файл повреждён в строке %1</source>
        <translation>the file is damaged at line %1</translation>
    </message>
    <message>
        <source>в сохранении нет квеста</source>
        <translation>the save holds no quest</translation>
    </message>
    <message>
        <source>&amp;Продолжить</source>
        <translation>&amp;Continue</translation>
    </message>
    <message>
        <source>&amp;Сохранить…</source>
        <translation>&amp;Save…</translation>
    </message>
    <message>
        <source>&amp;Загрузить…</source>
        <translation>&amp;Load…</translation>
    </message>
    <message>
        <source>&amp;Быстрое сохранение</source>
        <translation>&amp;Quick Save</translation>
    </message>
    <message>
        <source>Б&amp;ыстрая загрузка</source>
        <translation>Quic&amp;k Load</translation>
    </message>
    <message>
        <source>Сохранить &amp;протокол…</source>
        <translation>Save &amp;Transcript…</translation>
    </message>
    <message>
        <source>&amp;Назад</source>
        <translation>&amp;Back</translation>
    </message>
    <message>
        <source>&amp;Вперёд</source>
        <translation>&amp;Forward</translation>
    </message>
    <message>
        <source>Начать &amp;заново</source>
        <translation>&amp;Restart</translation>
    </message>
    <message>
        <source>Автосохранение не записывается (%1). Этой игры в нём нет — если она прервётся, «Продолжить» её не вернёт.</source>
        <translation>The autosave cannot be written (%1). This game is not in it: if it is cut short, “Continue” will not bring it back.</translation>
    </message>
    <message>
        <source>Автосохранение не записывается (%1). В нём ходов этой игры: %2 из %3 — если игра прервётся, остальные пропадут.</source>
        <translation>The autosave cannot be written (%1). It holds %2 of this game’s %3 moves: if the game is cut short, the others are lost.</translation>
    </message>
    <message>
        <source>Автосохранение снова записывается: в нём все ходы этой игры (%1).</source>
        <translation>The autosave is written again: it holds all of this game’s moves (%1).</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Игра восстанавливается по записи: шаг %1 из %2.
Если отменить, останется игра, которая сейчас на экране.</source>
        <translation>The game is being restored from its record: step %1 of %2.
If you cancel, the game on the screen stays.</translation>
    </message>
    <message>
        <source>Не удалось записать файл «%1»</source>
        <translation>Could not write the file “%1”</translation>
    </message>
    <message>
        <source>Сохранено: «%1» — %2</source>
        <translation>Saved: “%1” — %2</translation>
    </message>
    <message>
        <source>Сохранение</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Сохранить игру</source>
        <translation>Save Game</translation>
    </message>
    <message>
        <source>&amp;Название:</source>
        <translation>&amp;Name:</translation>
    </message>
    <message>
        <source>Или записать поверх сохранения:</source>
        <translation>Or write over a save:</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Переименовать…</source>
        <translation>Rename…</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Другой файл…</source>
        <translation>Other File…</translation>
    </message>
    <message>
        <source>Сохранение «%1» уже есть. Записать поверх него?</source>
        <translation>There is a save “%1” already. Write over it?</translation>
    </message>
    <message>
        <source>Переименовать сохранение</source>
        <translation>Rename Save</translation>
    </message>
    <message>
        <source>Новое название:</source>
        <translation>New name:</translation>
    </message>
    <message>
        <source>Не удалось переименовать «%1» в «%2»</source>
        <translation>Could not rename “%1” to “%2”</translation>
    </message>
    <message>
        <source>Сохранение pua (*%1)</source>
        <translation>pua save (*%1)</translation>
    </message>
    <message>
        <source>Удалить сохранение «%1»?</source>
        <translation>Delete the save “%1”?</translation>
    </message>
    <message>
        <source>Автосохранение</source>
        <translation>Autosave</translation>
    </message>
    <message>
        <source>Быстрое сохранение</source>
        <translation>Quick save</translation>
    </message>
    <message>
        <source>%1
«%2», %3, ходов: %4</source>
        <translation>%1
“%2”, %3, moves: %4</translation>
    </message>
    <message>
        <source>%1
Не читается: %2</source>
        <translation>%1
Cannot be read: %2</translation>
    </message>
    <message>
        <source>Продолжить игру</source>
        <translation>Continue Game</translation>
    </message>
    <message>
        <source>Продолжить</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Эту игру продолжает другое окно pua: её автосохранение «%1» занято</source>
        <translation>Another pua window goes on with this game: its autosave “%1” is in use</translation>
    </message>
    <message>
        <source>Загрузить игру</source>
        <translation>Load Game</translation>
    </message>
    <message>
        <source>Загрузить</source>
        <translation>Load</translation>
    </message>
    <message>
        <source>Сохранение pua (*%1);;Все файлы (*)</source>
        <translation>pua save (*%1);;All files (*)</translation>
    </message>
    <message>
        <source>Сохранение не загружено: %1</source>
        <translation>The save was not loaded: %1</translation>
    </message>
    <message>
        <source>Где квест «%1»?</source>
        <translation>Where is the quest “%1”?</translation>
    </message>
    <message>
        <source>Сохранение не загружено: не найден квест «%1»</source>
        <translation>The save was not loaded: the quest “%1” was not found</translation>
    </message>
    <message>
        <source>Сохранение не загружено: «%1» — не квест этого сохранения</source>
        <translation>The save was not loaded: “%1” is not a quest of this save</translation>
    </message>
    <message>
        <source>Файл квеста «%1» изменился после сохранения.</source>
        <translation>The quest file “%1” has changed since the save.</translation>
    </message>
    <message>
        <source>Воспроизвести сохранение на новом тексте? Оно остановится там, где квест пойдёт иначе.</source>
        <translation>Replay the save on the new text? It stops where the quest goes otherwise.</translation>
    </message>
    <message>
        <source>Воспроизвести</source>
        <translation>Replay</translation>
    </message>
    <message>
        <source>Сохранение загружено не целиком: %1.</source>
        <translation>The save was not loaded whole: %1.</translation>
    </message>
    <message>
        <source>
…и ещё %1</source>
        <translation>
…and %1 more</translation>
    </message>
    <message>
        <source>Сохранение открывает квесты вне папки своего первого квеста «%1»:%2</source>
        <translation>The save opens quests outside the folder of its first quest “%1”:%2</translation>
    </message>
    <message>
        <source>Код квестов сможет читать файлы из их папок. Открывайте их, только если сами сохраняли эту игру или доверяете тому, кто её прислал.</source>
        <translation>The quests’ code will be able to read the files of their folders. Open them only if you saved this game yourself or trust whoever sent it.</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Сохранить протокол</source>
        <translation>Save Transcript</translation>
    </message>
    <message>
        <source>Страница HTML (*.html)</source>
        <translation>HTML page (*.html)</translation>
    </message>
    <message>
        <source>Текст UTF-8 (*.txt)</source>
        <translation>UTF-8 text (*.txt)</translation>
    </message>
    <message>
        <source>Что будем читать?</source>
        <translation>What shall we read?</translation>
    </message>
    <message>
        <source>Продолжить «%1», ход %2</source>
        <translation>Continue “%1”, move %2</translation>
    </message>
    <message>
        <source>Недавние квесты:</source>
        <translation>Recent quests:</translation>
    </message>
    <message>
        <source>%1, играли %2</source>
        <translation>%1, played %2</translation>
    </message>
    <message>
        <source>Открыть квест…</source>
        <translation>Open a Quest…</translation>
    </message>
    <message>
        <source>Или перетащите файл квеста (.pua) в это окно.</source>
        <translation>Or drop a quest file (.pua) on this window.</translation>
    </message>
    <message>
        <source>строка</source>
        <translation>string</translation>
    </message>
    <message>
        <source>число</source>
        <translation>number</translation>
    </message>
    <message>
        <source>логическое</source>
        <translation>boolean</translation>
    </message>
    <message>
        <source>таблица</source>
        <translation>table</translation>
    </message>
    <message>
        <source>функция</source>
        <translation>function</translation>
    </message>
    <message>
        <source>другое</source>
        <translation>other</translation>
    </message>
    <message>
        <source>Фильтр по имени или значению</source>
        <translation>Filter by name or value</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Значение</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>Тип</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Ключ: %1</source>
        <translation>Key: %1</translation>
    </message>
    <message>
        <source>Показаны не все переменные: их больше %1.</source>
        <translation>Not every variable is shown: there are more than %1.</translation>
    </message>
    <message>
        <source>&amp;Крупнее</source>
        <translation>Zoom &amp;In</translation>
    </message>
    <message>
        <source>&amp;Мельче</source>
        <translation>Zoom &amp;Out</translation>
    </message>
    <message>
        <source>&amp;Обычный размер</source>
        <translation>&amp;Actual Size</translation>
    </message>
    <message>
        <source>&amp;Узкая колонка</source>
        <translation>&amp;Narrow Column</translation>
    </message>
    <message>
        <source>&amp;Оформление</source>
        <translation>&amp;Look</translation>
    </message>
    <message>
        <source>Как задумал &amp;автор</source>
        <translation>As the &amp;Author Made It</translation>
    </message>
    <message>
        <source>&amp;Светлое</source>
        <translation>&amp;Light</translation>
    </message>
    <message>
        <source>&amp;Тёмное</source>
        <translation>&amp;Dark</translation>
    </message>
    <message>
        <source>Шрифт квеста</source>
        <translation>The Quest’s Font</translation>
    </message>
    <message>
        <source>Шрифт без &amp;засечек</source>
        <translation>&amp;Sans Serif Font</translation>
    </message>
    <message>
        <source>Шрифт с за&amp;сечками</source>
        <translation>S&amp;erif Font</translation>
    </message>
    <message>
        <source>&amp;Просторные строки и поля</source>
        <translation>&amp;Roomy Lines and Margins</translation>
    </message>
    <message>
        <source>&amp;Номера ссылок</source>
        <translation>Link &amp;Numbers</translation>
    </message>
    <message>
        <source>&amp;Во весь экран</source>
        <translation>&amp;Full Screen</translation>
    </message>
</context>
</TS>
