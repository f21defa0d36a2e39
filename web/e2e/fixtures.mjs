// Documents made at test time for the knowledge journey: a Word document
// (the ZIP and XML parts a word processor writes, zipped by python3's
// zipfile) and a one-page PDF with a real text layer (Helvetica, offsets in
// the cross-reference table computed here), and a long chat on disk.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const xmlText = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export function makeDocx(file, paragraphs) {
  const parts = {
    "[Content_Types].xml":
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
      "</Types>",
    "_rels/.rels":
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
      '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>' +
      "</Relationships>",
    "word/document.xml":
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
      '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
      // Each paragraph in two runs, as editors split them.
      paragraphs
        .map((p) => {
          const cut = Math.floor(p.length / 2);
          return `<w:p><w:r><w:t xml:space="preserve">${xmlText(p.slice(0, cut))}</w:t></w:r><w:r><w:t xml:space="preserve">${xmlText(p.slice(cut))}</w:t></w:r></w:p>`;
        })
        .join("") +
      "</w:body></w:document>",
  };
  const script = [
    "import json, sys, zipfile",
    "parts = json.loads(sys.stdin.read())",
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:",
    "    for name, text in parts.items():",
    "        z.writestr(name, text)",
  ].join("\n");
  execFileSync("python3", ["-c", script, file], { input: JSON.stringify(parts) });
}

export function makePdf(file, lines) {
  const esc = (s) => s.replace(/\\/g, "\\\\").replace(/\(/g, "\\(").replace(/\)/g, "\\)");
  const content = `BT /F1 12 Tf 72 720 Td 16 TL ${lines.map((l) => `(${esc(l)}) Tj T*`).join(" ")} ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    `<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}\nendstream`,
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(Buffer.byteLength(pdf, "latin1"));
    pdf += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(pdf, "latin1");
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) pdf += `${String(off).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  fs.writeFileSync(file, Buffer.from(pdf, "latin1"));
}

// A 200-message conversation already on disk (the chat journey's memory
// figure, the page benchmark's long case), titled "Quarterly report review".
export function seedLongSession(dataDir) {
  const dir = path.join(dataDir, "sessions", "active");
  // Owner-only, as the program makes its own, so the start is not a repair.
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const id = "s_long_conversation_200";
  const lines = [];
  const t0 = Date.parse("2026-01-05T09:00:00Z");
  for (let i = 0; i < 200; i++) {
    const user = i % 2 === 0;
    const at = t0 + i * 60000;
    lines.push(
      JSON.stringify({
        id: `m_${i}_long`,
        turnId: `t_${Math.floor(i / 2)}_long`,
        role: user ? "user" : "assistant",
        content: user
          ? `Question ${i / 2 + 1}: how should the quarterly report treat item ${i}?`
          : `Here is a structured answer for item ${i}.\n\n1. **Context** — the figures come from the ledger.\n2. **Method** — compare with the last quarter.\n\n\`\`\`sql\nSELECT account, SUM(amount) FROM ledger WHERE quarter = 'Q${(i % 4) + 1}' GROUP BY account;\n\`\`\`\n\nThe difference is small and within the expected range.`,
        createdAt: new Date(at).toISOString(),
        timestampMs: at,
        modelName: "alpha:7b",
        personaName: "Counsel",
      }),
    );
  }
  fs.writeFileSync(path.join(dir, `${id}.jsonl`), `${lines.join("\n")}\n`, { mode: 0o600 });
  const meta = {
    id,
    title: "Quarterly report review",
    personaId: null,
    model: "alpha:7b",
    createdAt: t0,
    updatedAt: t0,
    messageCount: 200,
    archived: false,
    archivedAt: null,
    engineChoice: "local",
    externalSelection: null,
    searchSelection: null,
  };
  fs.writeFileSync(path.join(dir, `${id}.meta.json`), JSON.stringify(meta), { mode: 0o600 });
}
