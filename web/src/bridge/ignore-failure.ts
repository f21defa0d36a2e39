// A call whose failure changes nothing the user can see or do names why at
// the call site: `.catch(ignoreFailure("why it does not matter"))`. Every
// other failure is shown (reportError) or turned into the flow's own answer.
export function ignoreFailure(_reason: string): (e: unknown) => void {
  return () => undefined;
}
