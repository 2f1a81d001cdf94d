// Helpers shared by the reader tests: open an image from a temporary file, drain the data.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "tests/support/riff_builder.h"
#include "wave/WaveReader.h"

// Reads until a Read delivers nothing or fails, in steps of `step` bytes.
inline testsupport::Bytes ReadAll(WaveReader& reader, DWORD step = 4096) {
    testsupport::Bytes out, buf(step);
    for (;;) {
        DWORD got = 0;
        HRESULT hr = reader.Read(buf.data(), step, &got);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        if (FAILED(hr) || got == 0) return out;
    }
}

// A reader over one image written to a temporary file that lives as long as the fixture.
struct OpenedImage {
    explicit OpenedImage(const testsupport::Bytes& image)
        : file(std::make_unique<testsupport::TempFile>(image)) {
        result = reader.Open(file->Path().c_str());
    }
    std::unique_ptr<testsupport::TempFile> file;
    WaveReader reader;
    HRESULT result;
};
