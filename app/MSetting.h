#pragma once
// The three general settings and "Setting.ini" beside the executable, section "general".

#include <QString>
#include <cstdint>

namespace trx {

// Conversions run at once; 0 runs them one after another on the main thread.
extern int32_t MaxProcesses;
// Item of the priority choice (0 normal .. 3 only when idle); stored and shown only.
extern uint8_t RunPriority;
// Default folder of converted files, with a trailing '/' once loaded; may name a missing folder,
// so users pass it through GetValidOutputFolder.
extern QString OutputFolder;

// The settings file's full path.
QString SettingsFileName();

// Reads the file when it exists (missing keys: 3, 0, ""); without it the values stay as they are.
void LoadSettings();
// Writes processes, priority and outputfolder, in that order, keeping everything else in the file.
// Throws "Cannot write "<path>": <reason>." on failure; the values stay in memory.
void SaveSettings();

} // namespace trx
