#pragma once
// The main window's side of the script vocabulary: the dialogs, the cursor and the message loop
// that the window-free vocabulary reaches through its hooks.
class TScriptVocabulary;

// Installs the window hooks of the vocabulary (and the export's busy cursor). Their dialogs belong
// to the window that is active when they open (platform/ui/placement.h).
void InstallScriptWindowHooks(TScriptVocabulary& vocabulary);
