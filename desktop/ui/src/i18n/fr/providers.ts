export const providers: Record<string, string> = {};
