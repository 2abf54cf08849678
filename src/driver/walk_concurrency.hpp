#pragma once
// Why the parallel passes are free of data races, in one place. Nothing
// here is code: the headers of the passes point here for the argument.
//
// The tools (support/worker_pool.hpp): WorkerPool::ordered(n, produce,
// consume, window) runs produce(i) on any thread, at most `window` indices
// ahead of the consuming thread, and consume(i) strictly in order on the
// calling thread. Everything produce(i) writes into slot i % window is
// handed to consume(i) through the pool's mutex (the pool starts produce(i
// + window) only after consume(i) has returned). No thread owns a slot: it
// is handed over, produce to consume, and back. InOrderLane runs step(i) in
// index order on whichever thread makes the next index ready, one step at a
// time, under its mutex; what a step writes is handed on through that mutex
// to the next step and to wait(i).
//
// The build pass: chunk c is read and indexed by produce(c) into its slot;
// its corrections go to the file from the lane, in file order; consume(c)
// prints the progress and raises a stop the chunk kept. wait(c) in
// consume(c) never blocks today: produce(c) calls ready(c) as its last act,
// and the lane runs step(c) before ready() returns whenever c is the next
// index due, while consume(c) comes only after produce(c) has returned and
// every earlier consume (hence every earlier step) is done.
//
// The home BBS check and the transfer, as one walk (check_and_transfer):
//   - VALID of an index entry is written only by the repair of that entry,
//     in HomeBbsCheck::repair, on the consuming thread, in walk order, with
//     a release store; workers that look entries up (look_up) read it with
//     an acquire load. VALID only ever turns true, and an entry's record is
//     rewritten only by its own repair before its VALID is set: an entry a
//     worker sees VALID keeps its record as the file holds it.
//   - An entry's why_erased is written, like its VALID, only in the
//     repair of its own chunk (an entry left unrepaired), on the consuming
//     thread; the workers that look entries up never read it, and the
//     transfer reads it as it reads VALID, below.
//   - The transfer prepares slice s in produce(s + lag), lag =
//     chunks_in_flight(pool). The pool starts that produce only after
//     consume(s) has returned, and consume(s) ran repair(s): every entry of
//     slice s then has its final VALID and its record its final bytes, and
//     the pool's mutex hands them over, so the transfer reads the entries
//     plainly.
//   - The new database's records, the listing and HROUTE lines are stored
//     from the lane of the transfer (RecordTransfer::store), one slice after
//     the other; the erased records are written by consume, in order.
//
// Used only from the consuming thread: HeldConsole, ConsoleBatch, Progress,
// PrefixCounter, and the console itself.
