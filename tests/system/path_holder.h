// A process that uses a path the way programs do and keeps using it until the test
// lets it go: working folder, root folder, an open file, or a mapped file. For the
// tests of what refuses a folder that other programs use.
#pragma once

#include <sys/types.h>

#include <string>

enum class PathUse { WorkingFolder, RootFolder, OpenFile, WritingFile, MappedFile, MountNamespace };

class PathHolder {
public:
    // Starts a child named name (its /proc comm, at most 15 characters) that uses path
    // as use says: it changes into the folder, changes its root to it, opens the file,
    // opens it for appending (and writes nothing), maps the file and closes its descriptor, or takes a mount namespace of its own,
    // which keeps a copy of every mount there is now (path unused; root only). held()
    // says whether it got there.
    PathHolder(PathUse use, const std::string& path, const std::string& name);
    ~PathHolder();  // kills and reaps the child
    PathHolder(const PathHolder&) = delete;
    PathHolder& operator=(const PathHolder&) = delete;

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    void Release();  // kills and reaps the child now

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A program that opened a file once for appending and writes a numbered line ("0\n",
// "1\n", ...) every interval through that one descriptor, as a log writer does, until
// Stop. The file must hold exactly written() lines afterwards, wherever it lies by then.
class LineWriter {
public:
    // Starts writing at once; started() says whether the file could be opened.
    LineWriter(const std::string& path, int intervalMs);
    ~LineWriter();  // stops and reaps the child
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    bool started() const { return started_; }
    // Asks the child to finish its line and end; waits for it.
    void Stop();
    // The lines written so far.
    int written() const;

private:
    struct Shared;
    Shared* shared_ = nullptr;
    pid_t pid_ = -1;
    bool started_ = false;
};
