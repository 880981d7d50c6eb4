#include "Board/Trace.h"

#include <cstdio>

namespace reservemem {

std::vector<std::string> Trace::Calls() const {
  std::vector<std::string> Names;
  for (const TraceEntry &Entry : mEntries) {
    if (Entry.Kind == "service" || Entry.Kind == "protocol") {
      Names.push_back(Entry.Name);
    }
  }
  return Names;
}

std::vector<std::string> Trace::DetailedCalls() const {
  std::vector<std::string> Names;
  for (const TraceEntry &Entry : mEntries) {
    if (Entry.Kind == "service" || Entry.Kind == "protocol") {
      Names.push_back(Entry.Detail.empty() ? Entry.Name : Entry.Name + " " + Entry.Detail);
    }
  }
  return Names;
}

std::string Trace::Format() const {
  std::string Text;
  char Line[160];
  for (const TraceEntry &Entry : mEntries) {
    if (Entry.Kind == "service" || Entry.Kind == "protocol") {
      std::snprintf(Line, sizeof(Line), "%-10s %s %s\n", Entry.Kind.c_str(), Entry.Name.c_str(), Entry.Detail.c_str());
    } else {
      std::snprintf(Line, sizeof(Line), "%-10s 0x%llx/%u = 0x%llx\n", Entry.Kind.c_str(),
                    static_cast<unsigned long long>(Entry.Address), Entry.Width,
                    static_cast<unsigned long long>(Entry.Value));
    }
    Text += Line;
  }
  return Text;
}

}  // namespace reservemem
