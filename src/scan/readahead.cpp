#include "readahead.h"

ReadAhead::ReadAhead(std::shared_ptr<const qlp::fs::Folder> folder, std::vector<HeadJob> jobs, int width,
                     int window)
    : OrderedWork(
          std::move(jobs),
          [folder = std::move(folder)](const HeadJob &job) {
              HeadResult result;
              result.search = job.read
                  ? fFindLogStamp(*folder, job.name, job.wantState ? &result.state : nullptr)
                  : StampSearch{{}, StampMiss::NotRegular, {}};
              return result;
          },
          width, {}, window)
{
}
