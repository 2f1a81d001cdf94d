// Sequential, positionable access to the sample bytes of one RIFF WAVE file (or a module
// resource of that name) at a time. Calls on one reader are serialised by the reader itself.
#pragma once

#include <mutex>
#include <string>

#include "platform/wintypes.h"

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
    std::u16string GetOpenFailure();
    // A Read met the end of the file before the end of the data Open found (the file shrank or
    // changed under the reader); GetDataSize then counts only the bytes that were there.
    bool DataEndedEarly();

  private:
    HRESULT ParseHeader();
    HRESULT FindData(DWORD skip);
    void CloseFile();

    WAVEFORMATEX* m_pwfx;  // 18 + cbSize bytes, owned
    HMMIO m_hmmio;
    MMCKINFO m_ckData;  // cksize is the unread count
    MMCKINFO m_ckRiff;
    DWORD m_dwDataSize;

    BYTE* m_pMemoryFile;  // the resource copy a memory file reads; freed when it closes
    bool m_bDataFound;    // m_ckData is the data chunk and the position lies inside it
    std::u16string m_strOpenFailure;
    bool m_bDataEndedEarly = false;

    std::recursive_mutex m_lock;
};
