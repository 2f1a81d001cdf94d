// Sequential, positionable access to the sample bytes of one RIFF WAVE file (or a module
// resource of that name) at a time. Calls on one reader are serialised by the reader itself.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <mutex>
#include <string>

#include "platform/additions/additions.h"

class WaveReader {
  public:
    WaveReader();
    ~WaveReader();
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    HRESULT Open(LPCWSTR path);
    HRESULT Rewind();
    HRESULT Read(BYTE* destination, DWORD bytes, DWORD* read);
    HRESULT SeekToSample(DWORD sample);
    DWORD GetDataSize();
    WAVEFORMATEX* GetFormat();  // borrowed; null when there is no format
    HRESULT Close();
    // Why the last Open failed, for a person: empty after a successful Open.
    WideString GetOpenFailure();
    // The file ended before the end of the data Open found: it shrank, or was rewritten, under
    // the reader. Seen by a Read that meets the end of the file (GetDataSize then counts the
    // bytes up to there), or by a Rewind or seek that finds the file shorter (GetDataSize
    // then counts what is left) or its data chunk gone (GetDataSize 0). Cleared by Open. A
    // rewrite that leaves the file as long and its data chunk in place is not seen: the bytes
    // now there are delivered.
    bool DataEndedEarly();
    // Once the data ended early: the data's bytes the file held then, which may be fewer than
    // GetDataSize when what had been read before the file was cut is still counted there.
    DWORD GetDataInFile();

  private:
    HRESULT ParseHeader();
    bool InsideRiff(const MMCKINFO& ck) const;
    HRESULT FindData(DWORD skip, bool opening);
    void DataEndsAt(DWORD bytes);
    HRESULT Refuse(WideString why);
    void CloseFile();

    WAVEFORMATEX* m_pwfx;  // 18 + cbSize bytes, owned
    HMMIO m_hmmio;
    MMCKINFO m_ckData;  // cksize is the unread count
    MMCKINFO m_ckRiff;
    DWORD m_dwDataSize;

    BYTE* m_pMemoryFile;  // the resource copy a memory file reads; freed when it closes
    bool m_bDataFound;    // m_ckData is the data chunk and the position lies inside it
    bool m_bDataOpened;   // the open file's data was found by Open: m_dwDataSize is its size
    DWORD m_dwPosition;   // data bytes before the read position
    WideString m_strOpenFailure;
    bool m_bDataEndedEarly = false;
    DWORD m_dwDataInFile = 0;

    // The innermost lock (the dialog's and the player's are taken before it): public
    // operations take it once, the private helpers run under it and never take it, and
    // nothing called under it calls back.
    std::mutex m_lock;
};
