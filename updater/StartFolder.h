#pragma once
#include <string>

// Folders made for one start of an installer, in a build with a publisher key.
//
// Windows loads an installer's DLLs from the installer's own folder first, and a DLL planted there
// runs with the installer's rights (elevated, when it asks for elevation). The update folder is
// writable by whoever can write beside the program, so the installer is not started from there: it
// is copied into a new folder under the user's temporary folder whose access list lets only the
// current user, SYSTEM and Administrators in (nothing inherited), checked there and started from
// there. The folder stays while the installer runs; the next run removes every such folder.
//
// Any thread; blocks on the file system only. Failures come back as an empty path or are ignored.

// Makes a new start folder and returns its path (no trailing separator), or empty when none could
// be made with that access list.
std::wstring CreateStartFolder();

// The access list a start folder is made with, for the user whose SID text (S-1-5-21-...) is
// given, in the system's security descriptor language: protected (nothing inherited from the
// temporary folder), full control for that user, SYSTEM and Administrators, passed on to what is
// made inside, and nobody else.
std::wstring StartFolderAccessList(const std::wstring& userSid);

// Removes the start folders earlier runs left (their files first; a file still in use keeps its
// folder until a later run). Links inside are removed as links, never followed.
void RemoveStartFolders();
