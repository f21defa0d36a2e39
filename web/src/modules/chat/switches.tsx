// The chat's context switches beside the composer: its documents, naming the
// collection they come from, and its web search, naming the service. A chat
// keeps its own web-search choice; a new one starts from the Keys setting
// (on when a default search provider is set there).
import { providerName, t } from "../../i18n/i18n";
import { updatePrefs } from "../../state/store";
import { ragCorpus, ragEnabled, searchProvider } from "../../state/choices";
import { collectionName, webSearchChoice, webSearchOn } from "./context-choice";
import { route } from "./state";

export function ContextSwitches({ onSearchChange }: { onSearchChange: () => void }) {
  const corpus = ragCorpus.value;
  const named = collectionName.value?.id === corpus ? collectionName.value.name : null;
  const service = searchProvider.value;
  return (
    <>
      {corpus && (
        <label class="mini-toggle">
          <input
            type="checkbox"
            checked={ragEnabled.value}
            onChange={(e) => ((ragEnabled.value = e.currentTarget.checked), updatePrefs({ ragEnabledForActiveSession: e.currentTarget.checked }))}
          />
          {named ? t("chat.useDocumentsOf", { name: named }) : t("chat.useDocuments")}
        </label>
      )}
      {service && route.value === "external" && (
        <label class="mini-toggle">
          <input type="checkbox" checked={webSearchOn.value} onChange={(e) => ((webSearchChoice.value = e.currentTarget.checked), onSearchChange())} />
          {t("chat.useWebSearch", { service: providerName(service) })}
        </label>
      )}
    </>
  );
}
