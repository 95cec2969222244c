#pragma once
// A power cut as the disk sees it, for the crash tests: an SQLite VFS over the default one
// that keeps, for every database and journal file, what a sync has made durable, and at a
// chosen sync puts exactly that back on disk and kills the process. Every write not yet
// synced is lost then, and so is a folder entry (a journal created or deleted) that no
// folder sync has made durable: the default VFS syncs a folder when a new journal is
// first synced and when a journal is deleted with its sync flag. Writes are never torn:
// a synced file is whole, an unsynced change is wholly gone. Safe from any thread.
namespace testsupport {

// Registers the VFS as SQLite's default, before any connection opens. cutAt: the sync
// (1-based, counted over the process) at which the power goes; 0 counts only.
void InstallPowerCutVfs(int cutAt);
// The syncs counted so far.
int PowerCutSyncs();

}  // namespace testsupport
