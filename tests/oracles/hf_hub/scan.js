// Prints what @huggingface/hub's scanCacheDir reads from a hub cache folder:
// one line per repository file, "<repo id>\t<revision>\t<file name>\t<size>",
// sorted. (This reader lists the files directly inside a snapshot.)
const { scanCacheDir } = require("@huggingface/hub");
const path = require("path");

scanCacheDir(process.argv[2]).then(
  (result) => {
    const lines = [];
    for (const repo of result.repos)
      for (const rev of repo.revisions)
        for (const file of rev.files)
          lines.push([repo.id.name, rev.commitOid, path.basename(file.path), String(file.blob.size)].join("\t"));
    for (const w of result.warnings) lines.push("warning\t" + String(w.message || w));
    lines.sort();
    process.stdout.write(lines.join("\n") + (lines.length ? "\n" : ""));
  },
  (e) => {
    process.stderr.write(String(e) + "\n");
    process.exit(1);
  },
);
