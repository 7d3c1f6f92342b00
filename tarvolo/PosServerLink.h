#pragma once

struct TFrame;
struct TPluData;

// What a port thread asks of the POS server. Both calls run on the port
// thread: the lookup under the article table's own lock, the sale hand-over
// as a push on the server's queue, so neither waits for another thread.
class TPosServerLink
{
  public:
    virtual ~TPosServerLink() = default;
    // On entry only Code is set; on return the record holds the article, or
    // its Type is still 0 when none matched.
    virtual void GetPluData(TPluData& article) = 0;
    // A sale frame ('N' or 'S' request) with its SourcePort set.
    virtual void AddHistory(const TFrame& frame) = 0;
};
