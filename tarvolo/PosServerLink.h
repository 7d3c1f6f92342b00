#pragma once

#include <cstdint>

struct TFrame;
struct TPluData;

// What the port threads and the main window ask of the POS server. The
// lookup and the sale hand-over run on the port threads: the lookup under
// the article table's own lock, the sale hand-over as a push on the server's
// queue, so neither waits for another thread. The reload and the count run
// on the main thread.
class TPosServerLink
{
  public:
    virtual ~TPosServerLink() = default;
    // On entry only Code is set; on return the record holds the article, or
    // its Type is still 0 when none matched.
    virtual void GetPluData(TPluData& article) = 0;
    // A sale frame ('N' or 'S' request) with its SourcePort set. False when
    // it could not be taken (the queue is full): the register then gets no
    // answer and sends the frame again.
    virtual bool AddHistory(const TFrame& frame) = 0;
    // (Re)loads the article table from the article file; a lookup meanwhile
    // waits for the new table.
    virtual void LoadPluFile() = 0;
    // The number of articles in the table.
    virtual int32_t GetPluCount() = 0;
};
