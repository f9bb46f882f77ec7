// CModInterface: what the core requires of the game mod's object.
#pragma once

class CServerInterface;

// The mod library exports, with C linkage:
//
//   CModInterface* InitServer()    // the mod object, or null when the mod cannot start
//
// The core calls it once per run, then drives the object only from its main thread, one call
// at a time. The object belongs to the mod: the core calls Shutdown and then closes the
// library, but never deletes it.
// The virtual slots are part of the mod ABI; their order never changes.
class CModInterface
{
public:
    // Slot 0. Called once, right after InitServer; pServer stays valid while the mod is loaded.
    virtual void AttachServer(CServerInterface* pServer) = 0;
    // Slot 1. Called once after AttachServer with the whole argument vector of the process
    // (the core's own switches included). False means the mod could not start: the core then
    // calls Shutdown and closes the library, and prints nothing, so say why yourself.
    virtual bool Initialize(int argc, char** argv) = 0;
    // Slot 2. Called exactly once before the library is closed.
    virtual void Shutdown() = 0;
    // Slot 3. The mod's work for one frame.
    virtual void Tick() = 0;
    // Slot 4. An operator's console line (UTF-8), other than "quit", "exit" and "reset".
    virtual void ExecuteCommand(const char* szCommand) = 0;
    // Slot 5. Once per frame with the full-screen console's status line: write at most
    // iSize (80) bytes into the zero-filled szBuffer; the text need not be zero-terminated.
    // Bytes 0x80 to 0x87 switch the colour of the text after them.
    virtual void GetStatusText(char* szBuffer, int iSize) = 0;
    // Slot 6. Asked once per frame after Tick; true stops the server normally.
    virtual bool HasFinished() = 0;
    // Slot 7. Asked about once a millisecond during the pause between frames (unless a frame
    // rate is set); true ends the pause early.
    virtual bool HasPendingWork() = 0;
    // Slot 8. Asked once per frame before the pause. The values arrive as 20, 40 and 0:
    // piSleep ms of sleep, then short polls until piMaxSleep ms after the frame's start.
    // A *piFrameRateLimit above 0 paces the loop to that many frames per second instead.
    // The result is ignored.
    virtual bool GetSleepTimes(int* piSleep, int* piMaxSleep, int* piFrameRateLimit) = 0;

protected:
    // The mod owns its object; the core never deletes it.
    ~CModInterface() = default;
};

// The type of the mod library's "InitServer" export.
using InitServerFn = CModInterface* (*)();
