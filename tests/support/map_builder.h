// Builds small map WADs in memory for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/build_state.h"
#include "common/map_records.h"

namespace tarven::testing {

struct MapSpec {
  std::vector<Vertex> vertices;
  std::vector<LineDef> linedefs;
  std::vector<uint16_t> sidedefSectors;  // one sidedef per entry, its sector number
  uint32_t sectors = 1;
  uint32_t things = 1;

  // A closed loop of one-sided walls through `points`, each with a sidedef
  // of `sector` on its right: walk the points clockwise for a room.
  void AddLoop(const std::vector<Vertex>& points, uint16_t sector);
  uint16_t AddVertex(int16_t x, int16_t y);
  uint16_t AddSidedef(uint16_t sector);
  void AddLine(uint16_t from, uint16_t to, uint16_t right, uint16_t left = kNoSidedef);
};

// Two 128-unit rooms side by side sharing a two-sided wall: linedef 2 is the
// shared wall, linedefs 4 to 6 belong to the second room; sidedefs 0 to 7.
MapSpec TwoRoomsMap();
// A square room of `size` round a square pillar: the pillar's corners at a
// third and two thirds of `size`, so rooms of other sizes build other bytes.
MapSpec RoomWithPillar(int16_t size);
// A WAD of two maps: MAP01 the two rooms, MAP02 a room round a pillar.
std::vector<uint8_t> TwoMapWad();

struct Lump {
  std::string name;
  std::vector<uint8_t> data;
};

// Raw lump images of a map.
std::vector<uint8_t> Bytes(std::initializer_list<int> values);
std::vector<uint8_t> ThingsLump(uint32_t count);
std::vector<uint8_t> LinedefsLump(const std::vector<LineDef>& linedefs);
std::vector<uint8_t> SidedefsLump(const std::vector<uint16_t>& sectors);
std::vector<uint8_t> VertexesLump(const std::vector<Vertex>& vertices);
std::vector<uint8_t> SectorsLump(uint32_t count);

// A WAD of the given lumps, in order, directory at the end.
std::vector<uint8_t> MakeWad(const std::vector<Lump>& lumps, const char* identification = "PWAD");

// The standard one-map layout: marker, then THINGS, LINEDEFS, SIDEDEFS,
// VERTEXES, SEGS, SSECTORS, NODES, SECTORS, REJECT, BLOCKMAP (the last
// five of the generated lumps empty).
std::vector<Lump> StandardLumps(const MapSpec& map, const std::string& marker = "MAP01");
std::vector<uint8_t> MakeMapWad(const MapSpec& map);

// Parses `input.file` (its report line goes to the state's console), then
// builds the map `state` reads from it; returns the output WAD's bytes.
std::vector<uint8_t> ParseAndBuild(WadInput& input, BuildState& state);

// Parses `input.file`, then builds the map the one-map command chooses
// (the first, in its own format); returns the output WAD's bytes. A UDMF
// map, whose output cannot be written yet, is read and its tree built,
// and the result is empty.
std::vector<uint8_t> ParseAndBuildFirstMap(WadInput& input, BuildState& state);

}  // namespace tarven::testing
