// What kind of model an installed one is: the embedding models, which
// retrieval uses and a chat cannot, and the ones a chat can use.
import type { OllamaModel } from "../../bridge/types";

// Embedding models by what they are called and the families they come in;
// the chat's model picker leaves these out, since they cannot chat.
const EMBED_NAME = /(embed|minilm|(^|[-_/])bge|(^|[-_/])e5[-_:]|(^|[-_/])gte[-_:]|paraphrase|sentence-t)/i;
const EMBED_FAMILY = new Set(["bert", "nomic-bert", "xlm-roberta", "jina-bert-v2"]);
export function looksLikeEmbedding(m: OllamaModel): boolean {
  return EMBED_NAME.test(m.name) || EMBED_FAMILY.has(m.details?.family ?? "");
}

// The installed models a chat can use.
export function chatModelNames(models: OllamaModel[]): string[] {
  return models.filter((m) => !looksLikeEmbedding(m)).map((m) => m.name);
}
