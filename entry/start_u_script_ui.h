#pragma once
// The main window's side of the script vocabulary: the dialogs, the cursor and the message loop
// that the window-free vocabulary reaches through its hooks.
class QWidget;
class TScriptVocabulary;

// Installs the window hooks of the vocabulary (and the export's busy cursor); `owner` parents the
// dialogs.
void InstallScriptWindowHooks(TScriptVocabulary& vocabulary, QWidget* owner);
