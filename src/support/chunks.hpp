#pragma once
// The unit of work of the parallel passes, a chunk: CHUNK_SIZE records of
// the database (the build pass, the change check) or entries of the index's
// walk (the home BBS check, the transfer), taken by one worker at a time and
// handed on in order.

#include <algorithm>
#include <cstddef>

#include "support/worker_pool.hpp"

namespace quivant {

// Enough work (some 50 microseconds) to outweigh handing it over, and
// buffers of about 100 KB.
inline constexpr std::size_t CHUNK_SIZE = 512;

// The chunks that `items` records or entries make.
constexpr std::size_t chunk_count(std::size_t items) { return (items + CHUNK_SIZE - 1) / CHUNK_SIZE; }

// Chunk c of `items`: [first, first + count).
struct ChunkRange {
  std::size_t first = 0;
  std::size_t count = 0;
};
constexpr ChunkRange chunk_range(std::size_t c, std::size_t items) {
  const std::size_t first = c * CHUNK_SIZE;
  return {first, std::min(CHUNK_SIZE, items - first)};
}

// The threads worth starting for `items` records: one a chunk at the most,
// and at least one.
constexpr unsigned threads_for(std::size_t items, unsigned threads) {
  const std::size_t chunks = std::max<std::size_t>(chunk_count(items), 1);
  return static_cast<unsigned>(std::min<std::size_t>(threads, chunks));
}

// How many chunks the passes keep in flight on `pool`: two for each thread,
// so that none waits for the next, but at most 32, which bounds the memory
// of their buffers whatever the thread count.
inline std::size_t chunks_in_flight(const WorkerPool& pool) {
  return std::min<std::size_t>(2 * static_cast<std::size_t>(pool.size()), 32);
}

}  // namespace quivant
