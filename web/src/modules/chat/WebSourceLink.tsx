// A page a turn's web search found, named by its title; a click opens it with
// the system's opener, through the core, never inside this window.
import { Icon } from "../../ui/icons";
import { type WebSource, openWebSource } from "./web-search";

export function WebSourceLink({ source }: { source: WebSource }) {
  return (
    <button type="button" class="source source-web" title={source.url} onClick={() => openWebSource(source.url)}>
      <Icon name="globe" size={12} />
      {source.title}
    </button>
  );
}
