// Reads a client library's file as data, never as code: whether it is a
// 64-bit x86-64 DLL image and whether its export table names the creation
// function. Nothing of the file is loaded or run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doctor {

struct PeInspection {
  bool readable = false;        // the file could be read at all
  bool loadable = false;        // PE32+, x86-64, a DLL
  std::string problem;          // why not, in plain words; empty when loadable
  bool hasExport = false;       // the export table names the function asked for
};

// Inspects an image held in memory (the file's bytes).
PeInspection InspectImage(const std::vector<uint8_t>& bytes, const char* exportName);

// Reads the file and inspects it.
PeInspection InspectImageFile(const std::wstring& path, const char* exportName);

}  // namespace doctor
